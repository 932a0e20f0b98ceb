// The fake engine's side of the engine pipe: a Unix socket in $VESKO_PIPE_DIR on Linux, a
// named pipe \\.\pipe\<name> on Windows. One client; every call reports failure instead
// of raising a signal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fake_engine {

// Makes writes to a closed peer fail instead of ending the process.
void ignore_broken_pipe();
// Starts serving the pipe `name` (the short name, "pettora-trade-<8 hex>").
bool listen_pipe(const std::string& name, std::string& error);
// Waits for the one client; the listening end is gone afterwards.
bool accept_client(std::string& error);
// Bytes from the client; 0 or less at the end of the stream or on failure.
long receive(char* buf, std::size_t len);
// Writes all bytes (callers serialise writes).
bool send_all(std::string_view bytes);
// Ends the connection in both directions.
void close_client();
// Removes what listen_pipe left in the file system (safe to call at any time).
void cleanup();
// Whether the process `pid` still runs.
bool parent_alive(int pid);

}  // namespace fake_engine
