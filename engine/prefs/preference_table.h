// The engine's 27 settings, written once as a table that expands into the
// fields of CPreferences, their registry value names, types and defaults, the
// load and save, and the descriptors that the command pages and tests walk.
//
// Rows are in the order in which the record is loaded and saved ("Prefs
// Version" first); that order is what reaches the registry. Times are
// seconds, sizes bytes. Types:
//   Flag    32-bit, 0 or 1           REG_DWORD
//   ULong   32-bit unsigned number   REG_DWORD
//   UShort  16-bit unsigned number   REG_DWORD, read from its low 16 bits
//   Text    CStreamString            REG_SZ, byte-exact ("Dont Cache" holds 0xFF)
//   Shared  CSharedText              REG_SZ; read by the listener, which runs
//                                    without the store lock, so only ever
//                                    copied out under its own small lock
//
// The last column is the value's name under older versions of the program,
// where the user interface's migration converts one into it ("" for none).
#ifndef VT_ENGINE_PREFS_PREFERENCE_TABLE_H_
#define VT_ENGINE_PREFS_PREFERENCE_TABLE_H_

#include <cstdint>

// The AOL client's web proxy: the host name that the Hosts file maps to this
// machine while the program runs, and the port that is listened on for it.
// A name under a top-level domain that never resolves on the Internet.
#define VT_AOL_PROXY_HOST "proxy.aolclient.invalid"
#define VT_AOL_PROXY_PORT 11523
#define VT_AOL_PROXY_ADDRESS VT_AOL_PROXY_HOST ":11523"

// X(id, field, type, registry name, default, older name)
#define VT_PREFERENCES(X)                                                                         \
  X(PrefsVersion, m_prefsVersion, ULong, "Prefs Version", 5, "")                                  \
  X(BlindPrefetch, m_blindPrefetch, Flag, "Blind Prefetch", 0, "")                                \
  X(NetworkEnabled, m_networkEnabled, Flag, "Network Enabled", 1, "")                             \
  X(Ravelquist, m_ravelquist, Flag, "Ravelquist", 1, "UpdateFrequent")                            \
  X(UseNetworkProxy, m_useNetworkProxy, Flag, "Use Network Proxy", 0, "")                         \
  X(MinimumCacheLife, m_minimumCacheLife, ULong, "Minimum Cache Life", 3600, "MinCacheLife")      \
  X(DatabaseSize, m_databaseSize, ULong, "Database Size", 10485760, "")                           \
  X(DNSCacheLife, m_dnsCacheLife, ULong, "DNS Cache Life", 86400, "DNSCacheLife")                 \
  X(MaxImageSize, m_maxImageSize, ULong, "Max Image Size", 102400, "MaxImageSize")                \
  X(MaxRefreshThreads, m_maxRefreshThreads, UShort, "Max Refresh Threads", 2, "")                 \
  X(MaxResponderThreads, m_maxResponderThreads, UShort, "Max Responder Threads", 16, "")          \
  X(MaxNetworkThreads, m_maxNetworkThreads, UShort, "Max Network Threads", 16, "")                \
  X(DatabaseMemoryCache, m_databaseMemoryCache, ULong, "Database Memory Cache", 768000, "")       \
  X(NetworkProxy, m_networkProxy, Text, "Network Proxy", "", "ProxyAddress")                      \
  X(ListenerAddress, m_listenerAddress, Shared, "Listener Address", "127.0.0.1:2400",             \
    "ListenerLocation")                                                                           \
  X(AOLProxyAddress, m_aolProxyAddress, Shared, "AOL Proxy Address", VT_AOL_PROXY_ADDRESS, "")    \
  X(WarnCachedPages, m_warnCachedPages, Flag, "Warn Cached Pages", 1, "CacheWarning")             \
  X(CreateTraceFile, m_createTraceFile, Flag, "Create Trace File", 0, "")                         \
  X(CheckForUpdate, m_checkForUpdate, Flag, "Check For Update", 1, "")                            \
  X(MaxRavelquist, m_maxRavelquist, ULong, "Max Ravelquist", 20, "")                              \
  X(MaxBlindPrefetch, m_maxBlindPrefetch, ULong, "Max Blind Prefetch", 20, "")                    \
  X(PrefetchInlineImages, m_prefetchInlineImages, Flag, "Prefetch Inline Images", 0, "")          \
  X(DontCache, m_dontCache, Text, "Dont Cache", "", "")                                           \
  X(CompactDBOnExit, m_compactDBOnExit, Flag, "Compact DB On Exit", 0, "")                        \
  X(UseFastCompaction, m_useFastCompaction, Flag, "Use Fast Compaction", 0, "")                   \
  X(CompactDBOnIdle, m_compactDBOnIdle, Flag, "Compact DB On Idle", 0, "")                        \
  X(BypassAOLProxy, m_bypassAOLProxy, Flag, "Bypass AOL Proxy", 0, "")

// The record's version after every load and save.
constexpr uint32_t kPrefsVersion = 5;

enum class PreferenceId : int32_t {
#define VT_PREFERENCE_ID(id, field, type, name, value, old) k##id,
  VT_PREFERENCES(VT_PREFERENCE_ID)
#undef VT_PREFERENCE_ID
};
constexpr int32_t kPreferenceCount = 0
#define VT_PREFERENCE_COUNT(id, field, type, name, value, old) +1
    VT_PREFERENCES(VT_PREFERENCE_COUNT)
#undef VT_PREFERENCE_COUNT
    ;
static_assert(kPreferenceCount == 27);

enum class PreferenceType : int32_t { kFlag, kULong, kUShort, kText, kShared };

struct PreferenceInfo {
  PreferenceId id;
  const char* name;            // the registry value name
  PreferenceType type;
  uint32_t default_number;     // for Flag, ULong and UShort
  const char* default_text;    // for Text and Shared, else null
  const char* older_name;      // "" when there is none
};

// The table's rows in load order. Never null for a valid id.
const PreferenceInfo& GetPreferenceInfo(PreferenceId id);
// The registry value name ("Max Image Size").
inline const char* PreferenceName(PreferenceId id) { return GetPreferenceInfo(id).name; }
// The row whose registry name is `name` (exact), else null.
const PreferenceInfo* FindPreference(const char* name);

#endif  // VT_ENGINE_PREFS_PREFERENCE_TABLE_H_
