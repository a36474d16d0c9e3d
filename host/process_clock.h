#pragma once

#include <QtGlobal>

// Milliseconds since the kernel started this process (so the time before main() counts), with
// the kernel's clock-tick resolution; -1 when that cannot be read.
qint64 millisecondsSinceProcessStart();
