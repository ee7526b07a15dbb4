// VT_DEBUG_CHECKS is 1 where the program checks its own preconditions at run
// time (lock ownership, pooled-block stamps): debug builds and every
// sanitizer build (the build defines it there, since a sanitizer build may
// be optimised with NDEBUG), 0 in release builds. Use it with #if.
#ifndef VT_FOUNDATION_DEBUG_CHECKS_H_
#define VT_FOUNDATION_DEBUG_CHECKS_H_

#ifndef VT_DEBUG_CHECKS
#ifdef NDEBUG
#define VT_DEBUG_CHECKS 0
#else
#define VT_DEBUG_CHECKS 1
#endif
#endif

#endif  // VT_FOUNDATION_DEBUG_CHECKS_H_
