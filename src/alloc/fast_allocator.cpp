// Settings of the general-purpose allocator that replaces malloc in the programs (linked by
// liro_use_fast_allocator in CMakeLists.txt; not part of the core, whose users pick their own).
#include <mimalloc.h>

namespace {

// A large import or export builds hundreds of megabytes of small nodes and one long text. Memory
// taken from the system in large pages costs a small fraction of the page faults and address
// translations of ordinary pages; where the system gives no large pages, ordinary ones are used.
//
// The allocator settles how it takes memory from the system when it starts, which is before any
// constructor of the program runs; the setting is therefore made from the program's pre-init
// array, which the loader runs before the constructors of the shared libraries. It allocates
// nothing.
void enableLargePages(int, char**, char**) { mi_option_enable(mi_option_large_os_pages); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const kEnableLargePages)(int, char**, char**) =
    &enableLargePages;
