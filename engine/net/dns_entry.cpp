/*
 * Keeps one resolved host name as a persistent record, with the text in a blob beside it. The
 * persistence overrides pair the base class's step with the same step on the blob handle, and the
 * order inside a pair matters where one step changes what the other writes. ReadObject and
 * WriteObject go through the fields in the same order, and GetFileLength has to match what they
 * write.
 */
#include "engine/net/dns_entry.h"

#include <cstring>

#include "objectstore/format/odb_four_cc.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/streams/odb_stream.h"

COdbPersist* CDNSEntry::Create() {
  return new CDNSEntry();
}

void CDNSEntry::Set(const char* host, uint32_t time, uint32_t address, int32_t id) {
  const char* text = host != nullptr ? host : "";
  // The length counts the closing zero: "a.org" takes 6 bytes, a null or empty host takes 1.
  // Host() checks that last byte.
  m_host.SetData(text, static_cast<int32_t>(std::strlen(text) + 1));
  m_time = time;
  m_address = address;
  SetIDField(id);
  SetDirty(kOdbChanged);
}

const char* CDNSEntry::Host() {
  const uint8_t* bytes = m_host.GetData();
  // The zero-length test must precede the index below, which would otherwise fall outside the
  // bytes.
  if (bytes == nullptr || m_host.GetLength() == 0) return "";
  // A damaged record may lack the zero: only a terminated text is handed out.
  if (bytes[m_host.GetLength() - 1] != 0) return "";
  return reinterpret_cast<const char*>(bytes);
}

uint32_t CDNSEntry::GetFileLength(const COdbFileFormat* format) const {
  // The 8 is m_time and m_address at 4 bytes each. A field added to WriteObject must be added here
  // too.
  return COdbPersist::GetFileLength(format) + COdbBlobHandle::GetFileLength(format) + 8;
}

int CDNSEntry::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  // The blob is updated first because that can give it a new mark. The base Commit then sees the
  // entry as changed and writes that mark; in the other order the record could keep the old one.
  const bool moved = m_host.Update(force, relocate);
  if (moved) SetDirty(kOdbChanged);  // the record holds the new mark
  const int answer = COdbPersist::Commit(stream, force, relocate, children);
  m_host.FinishOwnerWrite();
  return (answer != 0 || moved) ? 1 : 0;
}

void CDNSEntry::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersist::ReadObject(stream, tag);
  m_host.Read(stream, kOdbTagNull);
  m_time = stream.ReadULong(kOdbTagNull);
  m_address = stream.ReadULong(kOdbTagNull);
}

void CDNSEntry::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersist::WriteObject(stream, tag);
  m_host.Write(stream, kOdbTagNull);
  stream.WriteULong(m_time, kOdbTagNull);
  stream.WriteULong(m_address, kOdbTagNull);
}

void CDNSEntry::AddToFile() {
  COdbPersist::AddToFile();
  m_host.AddToFile();
}

void CDNSEntry::RemoveFromFile() {
  m_host.RemoveFromFile();
  COdbPersist::RemoveFromFile();
}

bool CDNSEntry::Revert() {
  // Both calls are made before the answers are combined, so a failed blob revert does not skip the
  // entry's own.
  const bool host = m_host.Revert();
  const bool object = COdbPersist::Revert();
  return host && object;
}

void CDNSEntry::CopyFrom(const COdbPersist& other) {
  COdbPersist::CopyFrom(other);
  // The class id guards the cast below. From an object of another class only the base part is
  // copied.
  if (other.GetClassID() != kClassID) return;
  auto& entry = const_cast<CDNSEntry&>(static_cast<const CDNSEntry&>(other));
  m_host.CopyBytes(entry.m_host);
  m_time = entry.m_time;
  m_address = entry.m_address;
}

bool CDNSEntry::IsPurgeable(size_t* bytes_needed) {
  const bool host = m_host.Purge(bytes_needed);
  return host && COdbPersist::IsPurgeable(bytes_needed);
}

int CDNSEntry::Purge(size_t* bytes_needed) {
  m_host.Purge(bytes_needed);
  return COdbPersist::Purge(bytes_needed);
}

void RegisterDNSEntryClass() {
  if (COdbPersistClassInfo::FromID(CDNSEntry::kClassID) != nullptr) return;
  COdbPersistClassInfo::Register(CDNSEntry::kClassID, kOdbClassPersist, "CDNSEntry",
                                 &CDNSEntry::Create);
}
