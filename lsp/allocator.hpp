// The server's use of the memory allocator.
#pragma once

namespace vorlent::lsp {

// Hands the memory freed since the last call back to the system. A request
// frees as it goes without the allocator handing anything back (which would
// fault the same pages in again, over and over, while a nested query builds
// and drops large arrays); the long-lived server gives it all back here, once
// it has nothing to do. Does nothing on another allocator.
void release_idle_memory();

// Takes the place of jemalloc's message writer: drops every message.
void drop_allocator_message(void* context, const char* message);

}  // namespace vorlent::lsp
