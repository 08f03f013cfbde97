#pragma once

#include <string_view>

namespace platform {

// Writes UTF-8 text to the process's standard output or standard error, whole (partial writes
// and interrupted calls are retried), without buffering, so lines from several threads never
// interleave within one call. Output to a closed stream is dropped.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Hands everything writeStderr is given to `sink` instead (null: back to the stream), so a run
// that reports in a format of its own can wrap every line; the sink writes with
// writeStderrUnrouted. Set on the main thread before other threads write.
using TextSink = void (*)(std::string_view text);
void routeStderr(TextSink sink);
void writeStderrUnrouted(std::string_view text);

// Whether standard error is a terminal (not a pipe or a file).
bool stderrIsTerminal();

} // namespace platform
