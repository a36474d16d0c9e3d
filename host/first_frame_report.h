#pragma once

class QQuickWindow;

// Benchmark switch: with VELTRIDGE_QUIT_AFTER_FIRST_FRAME=1 in the environment, the program
// prints "first-frame-ms N" (milliseconds from process start to the window's first swapped
// frame) on standard output and quits with exit code 0.
namespace FirstFrameReport {

bool requested();

// Reports at the window's next swapped frame and then quits. Asks for a frame, so that a
// window that had already drawn before this was called still reports (a little late).
void quitAfterFirstFrame(QQuickWindow &window);

} // namespace FirstFrameReport
