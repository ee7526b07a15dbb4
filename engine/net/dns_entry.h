// CDNSEntry is one stored answer of the DNS cache: a host name, the time the
// answer was stored (GMT seconds) and the host's IPv4 address in host order.
// Persistent class 24 (superclass 1, "CDNSEntry"); its object id is the
// CRC-32 of the host text, so an entry is found by id, and as an int32 the id
// is negative for half of the hosts.
//
// Record after the persistent header:
//   host-name blob handle (mark, length; the text with its zero stands at
//   the blob's own mark)   8 bytes
//   resolution time         4 bytes
//   address                 4 bytes
// The host bytes follow the entry through every persistence step: they get
// file space after the entry, are written with it, freed before it and
// purged with it.
//
// Store threads only, under the store lock.
#ifndef VT_ENGINE_NET_DNS_ENTRY_H_
#define VT_ENGINE_NET_DNS_ENTRY_H_

#include <cstdint>

#include "objectstore/archive/odb_archive_persist.h"
#include "objectstore/space/odb_blob_handle.h"

class CDNSEntry : public COdbPersistMFC {
 public:
  static constexpr int32_t kClassID = 24;

  CDNSEntry() : m_host(this) {}
  // The registered factory: an empty entry, its reference the caller's.
  static COdbPersist* Create();

  // Stores the host text (null: an empty text), the time, the address and
  // the object id, and marks the entry changed. An entry that is to be
  // added gets its id here, before AddObject files it.
  void Set(const char* host, uint32_t time, uint32_t address, int32_t id);

  // The host text; "" when the entry has none.
  const char* Host();
  uint32_t Time() const { return m_time; }
  uint32_t Address() const { return m_address; }

  int32_t GetClassID() const override { return kClassID; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  void CopyFrom(const COdbPersist& other) override;
  bool IsPurgeable(size_t* bytes_needed) override;
  int Purge(size_t* bytes_needed) override;

 private:
  COdbBlobHandle m_host;
  uint32_t m_time = 0;
  uint32_t m_address = 0;
};

// Registers CDNSEntry (class 24) unless done already. Called once at start,
// with the engine's other class registrations.
void RegisterDNSEntryClass();

#endif  // VT_ENGINE_NET_DNS_ENTRY_H_
