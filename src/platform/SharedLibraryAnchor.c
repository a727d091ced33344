/* The shared library's own translation unit: the entry points come from the core library. */
int vrel_shared_library_anchor;
