// What the sanitizer builds of every program and test take as given about the
// system's libraries. Linked only into sanitizer builds (the link pulls this
// file in by asking for __lsan_default_suppressions).
#include <dlfcn.h>

// What system libraries do on their own is not ours to report. fontconfig and
// D-Bus (which SDL uses on X11) keep a few allocations until the process ends;
// Mesa's software renderers run worker threads whose synchronisation
// ThreadSanitizer cannot see into.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    // Only race and thread entries: a called_from_lib entry makes
    // ThreadSanitizer stop the process when the library is unloaded, as the
    // Vulkan driver is after the GPU check.
    return "race:swrast_dri.so\n"
           "thread:swrast_dri.so\n"
           "race:libvulkan_lvp.so\n"
           "thread:libvulkan_lvp.so\n"
           "race:libLLVM\n";
}

#if defined(__SANITIZE_ADDRESS__)
#include <link.h>

#include <cstring>

// The system's libraries stay mapped until the process ends. Drivers and the
// libraries SDL opens (Mesa's lavapipe when the Vulkan loader destroys its
// instance, X11 and GL libraries) keep allocations in their globals and do not
// free them when they are unloaded; once unmapped, the leak checker can
// neither reach that memory nor name the library, and reports it as a leak of
// ours. The project's own libraries (the DLSS module, the tests' stand-ins)
// are unloaded as usual, so that what they leave behind is still reported.
// The executable's definition takes the place of the C library's for every
// library, including those opened later (the link exports it).
extern "C" int dlclose(void* handle) {
    using Close = int (*)(void*);
    static const Close close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* library = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library && library->l_name) {
        const char* name = library->l_name;
        if (std::strncmp(name, "/usr/", 5) == 0 || std::strncmp(name, "/lib", 4) == 0) return 0;
    }
    return close ? close(handle) : -1;
}

// Suppressed reports are not worth a table on standard error (programs'
// output is compared in tests).
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// No interception of __tls_get_addr. GCC 12's runtime records the thread-local
// block of each library opened at run time so that the leak check scans it;
// when the block's address lies 16 bytes past a page boundary it takes the
// block for one of glibc 2.19-2.24 and reads its size and start from the 16
// bytes before it. Since glibc 2.25 the block comes from malloc, those bytes
// are anything, and the leak check at exit crashes scanning a range such as
// 0x2191-0x1800003293 ("Tracer caught signal 11"), depending on where malloc
// happened to place the block. Not intercepted, the blocks are ordinary heap
// blocks the check reaches through each thread's block table. Weak: a test
// that needs options of its own defines this function itself.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
