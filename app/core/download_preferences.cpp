#include "download_preferences.h"
