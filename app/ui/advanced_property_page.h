// CAdvancedPropertyPage is the settings sheet's "Advanced" tab: the engine
// settings a user may tune (cache size, largest image stored, minimum
// cache life, DNS cache life, Ravelquist, the network proxy), the two
// buttons that act at once ("Default Settings", "Purge Cache") and a help
// box whose text follows the pointer.
//
// Units: the fields show megabytes, kilobytes and the lists' durations in
// minutes; the record holds bytes and seconds. Each list entry stands for
// the minutes its label names, and a stored time selects the first entry
// at or above it (the last for anything longer).
//
// The cache size may reach the free space of the program folder's file
// system, counting the space the cache database already takes as free, less
// 10 MB (at most 999 MB); the label shows the free space alone.
//
// Bad input is reported at OK and Apply (ValidateFields): a size that is
// empty or outside its field's range, or a port outside 1-65535, gets
// "Please enter an integer between %d and %d." with the field's bounds and
// the focus, and nothing is applied. An empty port means the default port.
//
// Locks: every change to the record (SaveToPrefs, Default Settings) is made
// inside one hold of the store lock; Default Settings keeps the per-URL
// rules as they were.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_ADVANCED_PROPERTY_PAGE_H_
#define VT_APP_UI_ADVANCED_PROPERTY_PAGE_H_

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <span>

#include "app/ui/hover_help_box.h"
#include "app/ui/property_page.h"

class CTypedSpinBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One entry of a cache-life list: its text and the minutes it stands for.
struct LifeListEntry {
  uint32_t string_id;
  uint32_t minutes;
};

class CAdvancedPropertyPage final : public CPropertyPage {
 public:
  static constexpr int kMinCacheMegabytes = 5;
  static constexpr int kMaxCacheMegabytes = 999;
  // Free space kept out of the cache's reach.
  static constexpr int kReservedMegabytes = 10;
  // The free space shown is at least this.
  static constexpr int kLeastFreeMegabytes = 16;
  static constexpr int kMinImageKilobytes = 50;
  static constexpr int kMaxImageKilobytes = 999;

  // The lists, in the order shown.
  static const std::span<const LifeListEntry> MinimumLifeEntries();
  static const std::span<const LifeListEntry> DnsLifeEntries();
  // The entry a stored number of minutes selects.
  static int EntryForMinutes(std::span<const LifeListEntry> entries, uint32_t minutes);

  // REQUIRES: context.preferences and context.boxes are set.
  explicit CAdvancedPropertyPage(const CPageContext& context, QWidget* parent = nullptr);
  ~CAdvancedPropertyPage() override;

  void OnInitDialog() override;
  void OnRunningChanged(bool running) override;
  bool ValidateFields() override;
  // REQUIRES: the store lock is held (SaveToPrefs takes it again).
  void OnApply() override;

  // The record's values into the page's members and, when `to_controls`
  // (and the page is initialised), into the fields; not modified.
  void LoadFromPrefs(bool to_controls);
  // The fields into the record (sizes clamped into their fields' ranges),
  // then the record saved; not modified. Nothing before initialisation.
  // REQUIRES: ValidateFields() passed.
  void SaveToPrefs();
  // "Default Settings": the fields saved, then the record reset to the
  // built-in defaults overlaid by the Defaults key (not saved), keeping the
  // per-URL rules, and shown; modified. A field that fails ValidateFields
  // stops it before anything changes.
  void DefaultSettings();
  // "Purge Cache": asks, and on OK purges the cache at once.
  void PurgeCache();

  // The help text for a point in page coordinates.
  uint32_t HelpIdAt(const QPoint& pos) const;
  bool IsHelpTimerRunning() const { return m_help->IsRunning(); }

  // The free space shown and the cache size's range (set at initialisation).
  int FreeMegabytes() const { return m_freeMegabytes; }

  CTypedSpinBox* CacheSizeField() const { return m_cacheSize; }
  CTypedSpinBox* ImageSizeField() const { return m_imageSize; }
  QComboBox* MinimumLifeField() const { return m_minimumLife; }
  QComboBox* DnsLifeField() const { return m_dnsLife; }
  QCheckBox* RavelquistField() const { return m_ravelquist; }
  QCheckBox* UseProxyField() const { return m_useProxy; }
  QLineEdit* AddressField() const { return m_address; }
  QLineEdit* PortField() const { return m_port; }
  QPushButton* DefaultsButton() const { return m_defaults; }
  QPushButton* PurgeButton() const { return m_purge; }
  QLabel* CacheSizeLabel() const { return m_cacheSizeLabel; }
  QLabel* HelpBox() const { return m_help; }
  QGroupBox* GeneralGroup() const { return m_generalGroup; }
  QGroupBox* AutoUpdateGroup() const { return m_autoUpdateGroup; }
  QGroupBox* ProxyGroup() const { return m_proxyGroup; }

 private:
  void BuildFields();
  void MeasureFreeSpace();
  void ShowMembers();
  void EnableProxyFields();
  void Changed();
  // The rectangle of `first` through `last` (one row), in page coordinates.
  QRect RowRect(const QWidget* first, const QWidget* last) const;

  // The members the fields show.
  int m_imageKilobytes = 100;
  int m_cacheMegabytes = 0;
  uint32_t m_dnsMinutes = 5;
  uint32_t m_minimumMinutes = 4;
  bool m_useProxyFlag = false;
  bool m_ravelquistFlag = true;
  QString m_proxyAddress;
  QString m_proxyPort;

  int m_freeMegabytes = 0;
  int m_loading = 0;

  QGroupBox* m_generalGroup = nullptr;
  QLabel* m_cacheSizeLabel = nullptr;
  CTypedSpinBox* m_cacheSize = nullptr;
  QLabel* m_cacheUnit = nullptr;
  QLabel* m_imageSizeLabel = nullptr;
  CTypedSpinBox* m_imageSize = nullptr;
  QLabel* m_imageUnit = nullptr;
  QLabel* m_minimumLifeLabel = nullptr;
  QComboBox* m_minimumLife = nullptr;
  QLabel* m_dnsLifeLabel = nullptr;
  QComboBox* m_dnsLife = nullptr;
  QGroupBox* m_autoUpdateGroup = nullptr;
  QCheckBox* m_ravelquist = nullptr;
  QGroupBox* m_proxyGroup = nullptr;
  QCheckBox* m_useProxy = nullptr;
  QLineEdit* m_address = nullptr;
  QLineEdit* m_port = nullptr;
  QPushButton* m_defaults = nullptr;
  QPushButton* m_purge = nullptr;
  CHoverHelpBox* m_help = nullptr;
};

#endif  // VT_APP_UI_ADVANCED_PROPERTY_PAGE_H_
