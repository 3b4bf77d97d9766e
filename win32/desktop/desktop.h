#pragma once

// The headless desktop the program runs on, and the control channel through which a test or
// a person drives it from outside.

#include <string>

namespace win32::desktop {

// Brings the desktop up for the program: the control channel at XSERVER_CONTROL when that is
// set. False when a channel was asked for and could not be opened (the program runs on
// without it). Called once at start, before the first window.
bool StartDesktop();
void StopDesktop();

// A Unix stream socket at `path`, mode 0600, served inside the message wait. An existing path
// that is no socket, or a socket another process still accepts on, is left alone and the
// channel stays off (with a trace line); only a dead socket is replaced.
bool OpenControlChannel(const std::string& path);
void CloseControlChannel();
bool ControlChannelOpen();

// The answer to one command line, as the channel sends it: "ok", data lines and "." (one a
// line), or "error <reason>". Commands that wait (idle) answer at once here.
std::string RunControlCommand(const std::string& line);

}  // namespace win32::desktop
