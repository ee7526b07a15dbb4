// The engine's DNS cache: answers of host-name look-ups kept as CDNSEntry
// objects in the cache database, so a host needs the resolver only once per
// "DNS Cache Life" seconds. An entry's id is the CRC-32 of the host text,
// byte for byte: two spellings of a name in different case normally have two
// entries; two names that share a key are told apart ignoring case, and the
// newer replaces the older.
//
// While no database is attached (before the cache database opens, after it
// closes) every look-up goes to the resolver and counts as a miss.
//
// Locks: the store lock is held by every caller (store threads); the DNS
// lock serialises the find, remove and add steps on the entries and is never
// held while the resolver waits (the resolver gives up the store lock), so
// two threads may resolve one new host at once and the later one's entry
// replaces the earlier one's. The attached database is read and changed
// under the DNS lock.
#ifndef VT_ENGINE_NET_DNS_CACHE_H_
#define VT_ENGINE_NET_DNS_CACHE_H_

#include <cstdint>

class COdbObjectStore;

// Attaches the DNS cache to `database` (the cache database, open), then
// removes every entry whose resolution time + "DNS Cache Life" is earlier
// than now. Called at the end of the cache database's open.
// REQUIRES: the store lock is held.
void PurgeExpiredDNSEntries(COdbObjectStore* database);

// No database from now on: the cache works as a plain resolver. Called when
// the cache database closes and when the engine stops (twice is harmless).
void DetachDNSDatabase();

// The address of `host` (host order) in *address: 0, or the resolver's
// error number (1115 host not found, 1114 name service unavailable, 950 out
// of memory, 1100), in which case nothing is stored. A stored answer is used
// up to and including its time + "DNS Cache Life".
// REQUIRES: the store lock is held; the network runs (gNetwork).
int LookupHostCached(const char* host, uint32_t* address);

// Removes the entry whose id is the host's key, whatever host it holds (the
// network agent's answer to a failed connection).
// REQUIRES: the store lock is held.
void ForgetCachedHost(const char* host);

// Resolves the text before the first ":" (or all of it) through the
// resolver, without the cache. Answers 1 with the address and the port
// written after the ":" (as atoi reads it) when the host resolves, a ":" is
// present and the port lies in 1..65535; otherwise 0 (the callers then use
// their defaults). Used for "Listener Address" and "AOL Proxy Address".
// REQUIRES: the network runs (gNetwork).
int ResolveHostPort(const char* text, uint32_t* address, uint16_t* port);

// The attached database, or null.
// REQUIRES: the store lock is held.
COdbObjectStore* DNSDatabase();

// The wall clock (GMT seconds) that stamps and ages entries: GmtNow unless a
// test installs its own (null restores GmtNow).
using DNSClockFunction = int32_t (*)();
void SetDNSClockForTesting(DNSClockFunction clock);

#endif  // VT_ENGINE_NET_DNS_CACHE_H_
