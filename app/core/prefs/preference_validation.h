#pragma once

#include "prefs/download_preferences.h"

// Checks preference entries from any source (the settings, the preferences file, the account
// service): every key must be one of the six and every value of its allowed kind. Returns the
// entries in their order, or throws AccountFailure "syncInvalid" at the first bad one.
PreferenceEntries validatePreferences(const PreferenceEntries &entries);

// The words a text preference allows, in the order a menu lists them; empty for a preference
// that takes no words (the concurrency limit, notifications) and for an unknown key.
QStringList allowedPreferenceWords(const QString &key);
