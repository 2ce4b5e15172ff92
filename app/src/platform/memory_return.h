#pragma once
// Gives the allocator's free memory back to the system once the program has
// been quiet for a while. glibc keeps what a burst of work freed (the page's
// start, a long History listing, a large pad saved) in its heaps, one per
// thread that allocated, and so holds it for as long as the program runs.
#include <chrono>
#include <functional>

namespace shell::memory_return {

// Marks the program busy now; once it has been quiet for the quiet time, the
// free memory goes back. Any thread may call it; the return runs on the main loop.
void note_activity();

// For tests: the quiet time and what returning the memory does (by default
// glibc's malloc_trim), and how many returns have run.
void set_for_test(std::chrono::milliseconds quiet, std::function<void()> give_back);
int returns_so_far();

}  // namespace shell::memory_return
