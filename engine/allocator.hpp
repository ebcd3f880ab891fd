// Preparation of the memory allocator before a run.
#pragma once

namespace vorlent::engine {

// Creates up front the allocator arenas that `threads` threads allocating at
// once would use. Does nothing when the program runs on another allocator.
void create_allocator_arenas(unsigned threads);

// Takes the place of jemalloc's message writer: drops every message.
void drop_allocator_message(void* context, const char* message);

}  // namespace vorlent::engine
