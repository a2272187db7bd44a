// The library's debug log. Nothing is logged until a sink is set; then the library's debug lines
// (for example "TLMBitmap.RenderToCanvas: begin") go to it. DebugTextSink() appends each line, ended
// by CR LF, to the settings' DebugText. Thread-safe: lines from several threads never interleave.
#pragma once

#include <functional>
#include <string_view>

namespace lumora {

using TLMDebugLogSink = std::function<void(std::string_view line)>;

// An empty sink turns logging off (the default).
void SetDebugLogSink(TLMDebugLogSink sink);
bool DebugLogEnabled();
void DebugLog(std::string_view line);

TLMDebugLogSink DebugTextSink();

}  // namespace lumora
