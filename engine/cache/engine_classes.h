// The engine's persistent classes and the indexes its database keeps. Engine
// start, every test and every benchmark call both functions, in this order,
// before a cache database opens; nothing else registers these classes.
//
// Threads: start-up, one thread, before store threads run.
#ifndef VT_ENGINE_CACHE_ENGINE_CLASSES_H_
#define VT_ENGINE_CACHE_ENGINE_CLASSES_H_

// Registers, unless done already: the object store's blob (2), the file
// locations, the part manager (10) and sequence (-30), the sequence index
// (-27), then the page record (22), the reference manager (23) and the DNS
// entry (24).
void RegisterEngineClasses();

// Adds the page record's 'URLH' and 'URAT' indexes (unsigned 32-bit keys,
// class -8) unless the registry has them already.
void RegisterPageRecordIndexes();

#endif  // VT_ENGINE_CACHE_ENGINE_CLASSES_H_
