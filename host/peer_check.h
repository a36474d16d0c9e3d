#pragma once

// Whether the process at the other end of a connected local socket is another copy of this
// very program run by the same user: its uid (SO_PEERCRED) equals ours and its executable
// (/proc/PID/exe) is the same file path as ours. Any failure to find out means "no".
bool isPeerProcess(int socketDescriptor);
