// What ThreadSanitizer takes for races in libraries whose locking it cannot see. Read by its
// runtime as a program starts. Part of each program of the ThreadSanitizer tree itself, not of a
// library: the runtime has a default of its own, so nothing would take it from an archive.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();

// libstdc++ counts the references to a thrown failure inside the library, where
// ThreadSanitizer does not see the atomic count. A failure that an operation's thread hands to
// its waiting caller is freed by whichever of the two lets go last, and when that is the worker,
// the free looks unordered with the caller's reads.
//
// The dynamic loader serialises dlclose by a lock of its own, which ThreadSanitizer does not see
// either: two PipeWire contexts destroyed at once on two threads (a stream dropped inside its
// own handler is torn down on a thread of its own) each unload their modules, and the loader's
// frees and mallocs of its link maps look unordered. Only reports with the loader's unloading
// on a stack are left out.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:_dl_close_worker\n";
}
#endif
