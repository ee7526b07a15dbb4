// The page's members hold what the fields show in the record's units of
// the page (MB, KB, minutes, texts); LoadFromPrefs fills them from the
// record, SaveToPrefs writes the fields back. Each record change takes the
// store lock through CPageStoreLock; the lock is recursive on its holder,
// so the sheet's own hold around OnApply and Default Settings' hold around
// its whole sequence simply nest.
#include "app/ui/advanced_property_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_preferences.h"
#include "app/message_boxes.h"
#include "app/ui/cache_life.h"
#include "app/ui/resource_text.h"
#include "app/ui/typed_spin_box.h"
#include "engine/cache/cache_database.h"
#include "engine/http/parsed_url.h"
#include "foundation/stream_string.h"
#include "platform/disk_space.h"
#include "platform/file_system.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kCacheSizeLabelString = 155;
constexpr uint32_t kPurgeQuestionString = 238;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

// The help texts (string ids), in the order the pointer is tested.
constexpr uint32_t kCacheSizeHelp = 197;
constexpr uint32_t kImageSizeHelp = 198;
constexpr uint32_t kMinimumLifeHelp = 199;
constexpr uint32_t kDnsLifeHelp = 200;
constexpr uint32_t kDefaultsHelp = 201;
constexpr uint32_t kElsewhereHelp = 202;
constexpr uint32_t kPurgeHelp = 211;
constexpr uint32_t kGeneralHelp = 194;
constexpr uint32_t kAutoUpdateHelp = 195;
constexpr uint32_t kProxyHelp = 196;

// Kept in rising order of minutes, because EntryForMinutes() stops at the first entry that is long
// enough.
constexpr LifeListEntry kMinimumLifeList[] = {
    {57657, 0},   {57648, 2},   {57665, 5},    {57650, 20},    {57651, 60},
    {57652, 240}, {57653, 480}, {57654, 1440}, {57655, 10080},
};
// There is no entry of 0 here, so a stored DNS life of 0 is shown as 2 minutes.
constexpr LifeListEntry kDnsLifeList[] = {
    {57648, 2}, {57664, 30}, {57651, 60}, {57652, 240}, {57653, 480}, {57654, 1440}, {57655, 10080},
};

// The minutes become item data, which ShowMembers() and SaveToPrefs() read back. Filling a list
// changes its current index and so emits signals; OnInitDialog() raises m_loading around the call
// for that reason.
void FillLifeList(QComboBox* combo, std::span<const LifeListEntry> entries) {
  combo->clear();
  for (const LifeListEntry& entry : entries)
    combo->addItem(ResourceText(entry.string_id), entry.minutes);
}

// The length is passed along, so the bytes need no terminator.
QString FromBytes(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The limits are arguments because the cache size's upper one depends on the disk and is known
// only at run time.
void ShowRangeBox(CMessageBoxes& boxes, int low, int high) {
  CStreamString text;
  text.Format("Please enter an integer between %d and %d.", low, high);
  ShowAppMessage(boxes, text.c_str());
}

// mapTo() translates through the group boxes, so a widget nested in one still gets its place in
// page coordinates, which HelpIdAt() compares with the pointer.
QRect RectInPage(const QWidget* page, const QWidget* widget) {
  return QRect(widget->mapTo(page, QPoint(0, 0)), widget->size());
}

}  // namespace

const std::span<const LifeListEntry> CAdvancedPropertyPage::MinimumLifeEntries() {
  return kMinimumLifeList;
}
const std::span<const LifeListEntry> CAdvancedPropertyPage::DnsLifeEntries() {
  return kDnsLifeList;
}

// Picks the first entry at least as long as `minutes`, so a life between two entries is shown as
// the longer one: 45 gives the 60-minute entry in either list. Anything above 10080 falls back to
// the last entry. The span must not be empty, or the result is -1.
int CAdvancedPropertyPage::EntryForMinutes(std::span<const LifeListEntry> entries,
                                           uint32_t minutes) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].minutes >= minutes) return static_cast<int>(i);
  }
  return static_cast<int>(entries.size()) - 1;
}

CAdvancedPropertyPage::CAdvancedPropertyPage(const CPageContext& context, QWidget* parent)
    : CPropertyPage(context, parent) {
  BuildFields();
}

CAdvancedPropertyPage::~CAdvancedPropertyPage() = default;

// Runs from the constructor, so the controls exist before OnInitDialog() but have no list entries
// and no limits taken from the disk yet. Each widget has a Qt parent, which deletes it.
void CAdvancedPropertyPage::BuildFields() {
  m_generalGroup = new QGroupBox(QStringLiteral("General Settings"), this);
  m_cacheSizeLabel = new QLabel(m_generalGroup);
  m_cacheSize = new CTypedSpinBox(m_generalGroup);
  m_cacheUnit = new QLabel(QStringLiteral("MB"), m_generalGroup);
  m_imageSizeLabel = new QLabel(QStringLiteral("Maximum image size:"), m_generalGroup);
  m_imageSize = new CTypedSpinBox(m_generalGroup);
  m_imageUnit = new QLabel(QStringLiteral("KB"), m_generalGroup);
  m_minimumLifeLabel = new QLabel(QStringLiteral("Minimum cache life:"), m_generalGroup);
  m_minimumLife = new QComboBox(m_generalGroup);
  m_dnsLifeLabel = new QLabel(QStringLiteral("DNS information cache life:"), m_generalGroup);
  m_dnsLife = new QComboBox(m_generalGroup);
  m_cacheSizeLabel->setBuddy(m_cacheSize);
  m_imageSizeLabel->setBuddy(m_imageSize);
  m_minimumLifeLabel->setBuddy(m_minimumLife);
  m_dnsLifeLabel->setBuddy(m_dnsLife);
  // The upper limit is provisional; MeasureFreeSpace() replaces it once the disk has been looked
  // at.
  m_cacheSize->setRange(kMinCacheMegabytes, kMaxCacheMegabytes);
  m_imageSize->setRange(kMinImageKilobytes, kMaxImageKilobytes);
  m_imageSize->SetMaxDigits(3);
  auto* general = new QGridLayout(m_generalGroup);
  general->addWidget(m_cacheSizeLabel, 0, 0);
  general->addWidget(m_cacheSize, 0, 1);
  general->addWidget(m_cacheUnit, 0, 2);
  general->addWidget(m_imageSizeLabel, 1, 0);
  general->addWidget(m_imageSize, 1, 1);
  general->addWidget(m_imageUnit, 1, 2);
  general->addWidget(m_minimumLifeLabel, 2, 0);
  general->addWidget(m_minimumLife, 2, 1, 1, 2);
  general->addWidget(m_dnsLifeLabel, 3, 0);
  general->addWidget(m_dnsLife, 3, 1, 1, 2);
  general->setColumnStretch(3, 1);

  m_autoUpdateGroup = new QGroupBox(QStringLiteral("Auto Update"), this);
  m_ravelquist = new QCheckBox(QStringLiteral("Enable Ravelquist"), m_autoUpdateGroup);
  auto* auto_update = new QVBoxLayout(m_autoUpdateGroup);
  auto_update->addWidget(m_ravelquist);
  auto_update->addStretch(1);

  m_proxyGroup = new QGroupBox(QStringLiteral("Network Proxy"), this);
  m_useProxy = new QCheckBox(QStringLiteral("Network proxy"), m_proxyGroup);
  m_address = new QLineEdit(m_proxyGroup);
  m_port = new QLineEdit(m_proxyGroup);
  // The record joins them as "address:port" and the engine parses that as a
  // URL, so the address takes no blank, ":" or "/" and the port only digits.
  m_address->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\s:/]*")), m_address));
  // The pattern still lets 0 and 65536 to 99999 through, as well as an empty field;
  // ValidateFields() turns the out-of-range numbers away.
  m_port->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_port));
  m_address->setMaxLength(255);
  m_port->setMaxLength(5);
  auto* address_label = new QLabel(QStringLiteral("IP Address:"), m_proxyGroup);
  auto* port_label = new QLabel(QStringLiteral("Port:"), m_proxyGroup);
  address_label->setBuddy(m_address);
  port_label->setBuddy(m_port);
  auto* proxy = new QGridLayout(m_proxyGroup);
  proxy->addWidget(m_useProxy, 0, 0, 1, 3);
  proxy->addWidget(address_label, 1, 0);
  proxy->addWidget(m_address, 1, 1, 1, 2);
  proxy->addWidget(port_label, 2, 0);
  proxy->addWidget(m_port, 2, 1);
  proxy->setColumnStretch(2, 1);
  m_port->setMinimumWidth(m_port->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));

  m_defaults = new QPushButton(QStringLiteral("&Default Settings"), this);
  m_purge = new QPushButton(QStringLiteral("&Purge Cache"), this);
  m_help = new CHoverHelpBox(this, [this](const QPoint& pos) { return HelpIdAt(pos); });
  m_help->setMinimumHeight(100);

  auto* groups = new QHBoxLayout;
  groups->addWidget(m_autoUpdateGroup, 1);
  groups->addWidget(m_proxyGroup, 2);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(m_defaults);
  buttons->addWidget(m_purge);
  buttons->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(buttons);
  bottom->addWidget(m_help, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_generalGroup);
  layout->addLayout(groups);
  // Spare height goes to the bottom row, and with it to the help box.
  layout->addLayout(bottom, 1);

  for (QComboBox* combo : {m_minimumLife, m_dnsLife}) {
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  }
  for (CTypedSpinBox* size : {m_cacheSize, m_imageSize}) {
    // textChanged reports each edit of the text, including one that leaves the numeric value as it
    // was, so half-typed input also marks the page as modified.
    connect(size, &QSpinBox::textChanged, this, [this] { Changed(); });
  }
  for (QLineEdit* text : {m_address, m_port}) {
    connect(text, &QLineEdit::textChanged, this, [this] { Changed(); });
  }
  connect(m_ravelquist, &QCheckBox::toggled, this, [this] { Changed(); });
  connect(m_useProxy, &QCheckBox::toggled, this, [this] {
    // Runs during loading too; only Changed() looks at m_loading.
    EnableProxyFields();
    Changed();
  });
  connect(m_defaults, &QPushButton::clicked, this, [this] { DefaultSettings(); });
  connect(m_purge, &QPushButton::clicked, this, [this] { PurgeCache(); });
  EnableProxyFields();
}

// The cache database's present size counts as free: its space is the
// cache's to keep, so a nearly full disk never makes an OK shrink the cache.
void CAdvancedPropertyPage::MeasureFreeSpace() {
  const std::string& folder = Context().program_folder;
  // A negative answer is treated as no free space.
  const int64_t available = std::max<int64_t>(0, platform::AvailableDiskBytes(folder.c_str()));
  platform::FileStatus database{};
  const std::string database_path = folder + "/" + kCacheDatabaseName;
  // The size is added only when stat() succeeds on something other than a directory, so a database
  // that does not exist yet counts as 0.
  const int64_t database_bytes =
      platform::FileSystem().stat(database_path.c_str(), &database) == 0 && !database.is_directory
          ? database.size
          : 0;
  const int64_t free_megabytes = available >> 20;
  // The bytes are added before the shift, which rounds down to whole megabytes: 1.5 MB free and a
  // database of 1.5 MB make 3, where shifting each first would make 2.
  const int64_t usable_megabytes = (available + database_bytes) >> 20;
  // The label shows the free space without the database, held to at least kLeastFreeMegabytes and
  // to what an int can carry.
  m_freeMegabytes =
      static_cast<int>(std::clamp<int64_t>(free_megabytes, kLeastFreeMegabytes, INT32_MAX));
  const int64_t usable = std::max<int64_t>(usable_megabytes, kLeastFreeMegabytes);
  // The comparison is made in 64 bits, and the cast happens only when the result is below
  // kMaxCacheMegabytes, so a huge disk cannot overflow the int.
  const int upper = usable - kReservedMegabytes >= kMaxCacheMegabytes
                        ? kMaxCacheMegabytes
                        : static_cast<int>(usable - kReservedMegabytes);

  CStreamString label;
  label.Format(platform::FindString(kCacheSizeLabelString), m_freeMegabytes);
  m_cacheSizeLabel->setText(FromBytes(label.View()));
  m_cacheSize->setRange(kMinCacheMegabytes, upper);
  // The digits follow the usable space and stop at four: 850 MB allows three, while 20000 MB is
  // counted as 9999 and allows four.
  m_cacheSize->SetMaxDigits(
      static_cast<int>(QString::number(std::min<int64_t>(usable, 9999)).size()));
}

void CAdvancedPropertyPage::OnInitDialog() {
  ++m_loading;
  // The range and the lists must be in place before LoadFromPrefs() shows values. An index set on
  // an empty list would stay at -1, and the minutes read back from it would be 0.
  MeasureFreeSpace();
  FillLifeList(m_minimumLife, kMinimumLifeList);
  FillLifeList(m_dnsLife, kDnsLifeList);
  m_help->ShowHelp(kElsewhereHelp);
  --m_loading;
  LoadFromPrefs(true);
}

// With `to_controls` false, or before the page is initialised, only the members are filled and the
// modified mark is left alone.
void CAdvancedPropertyPage::LoadFromPrefs(bool to_controls) {
  const CAppPreferences& preferences = *Context().preferences;
  // Seconds become minutes, and bytes become KB and MB, all rounding down. A minimum life of 90
  // seconds gives 1 minute, which ShowMembers() then raises to the 2-minute entry.
  m_dnsMinutes = preferences.m_dnsCacheLife / 60;
  m_minimumMinutes = preferences.m_minimumCacheLife / 60;
  m_imageKilobytes = static_cast<int>(preferences.m_maxImageSize >> 10);
  m_cacheMegabytes = static_cast<int>(preferences.m_databaseSize >> 20);
  m_useProxyFlag = preferences.m_useNetworkProxy != 0;
  const CParsedURL proxy(preferences.m_networkProxy.c_str());
  m_proxyAddress = QString::fromUtf8(proxy.GetHost());
  // Without a host the port field stays empty instead of showing whatever number the parser
  // reports.
  m_proxyPort = m_proxyAddress.isEmpty() ? QString() : QString::number(proxy.GetPort());
  m_ravelquistFlag = preferences.m_ravelquist != 0;
  if (!to_controls || !IsInitialised()) return;
  ShowMembers();
  // The load has replaced any earlier edits, so nothing is left to apply.
  SetModified(false);
}

// The lists read back what they show, so the members become the chosen
// entries' durations.
void CAdvancedPropertyPage::ShowMembers() {
  // Setting the controls emits the same signals as typing does; the counter keeps Changed() from
  // taking them for edits.
  ++m_loading;
  m_minimumLife->setCurrentIndex(EntryForMinutes(kMinimumLifeList, m_minimumMinutes));
  m_dnsLife->setCurrentIndex(EntryForMinutes(kDnsLifeList, m_dnsMinutes));
  m_minimumMinutes = m_minimumLife->currentData().toUInt();
  m_dnsMinutes = m_dnsLife->currentData().toUInt();
  m_cacheSize->ShowNumber(m_cacheMegabytes);
  m_imageSize->ShowNumber(m_imageKilobytes);
  m_address->setText(m_proxyAddress);
  m_port->setText(m_proxyPort);
  m_useProxy->setChecked(m_useProxyFlag);
  m_ravelquist->setChecked(m_ravelquistFlag);
  // toggled is emitted only when the check box really changes, so the two fields are brought into
  // line explicitly.
  EnableProxyFields();
  --m_loading;
}

void CAdvancedPropertyPage::EnableProxyFields() {
  m_address->setEnabled(m_useProxy->isChecked());
  m_port->setEnabled(m_useProxy->isChecked());
}

void CAdvancedPropertyPage::Changed() {
  if (m_loading == 0 && IsInitialised()) SetModified(true);
}

// Checks the cache size, the image size and then the port, and stops at the first that fails. The
// box names the limits, and the focus and selection let the next keystroke replace the bad text.
// Nothing is stored here. The port is checked even while the proxy is switched off, but an empty
// one passes.
bool CAdvancedPropertyPage::ValidateFields() {
  for (CTypedSpinBox* size : {m_cacheSize, m_imageSize}) {
    int number = 0;
    // TypedNumber() is asked first, since `number` counts only when it succeeds. The limits come
    // from the field itself, so they are those last set by MeasureFreeSpace().
    if (!size->TypedNumber(&number) || number < size->minimum() || number > size->maximum()) {
      ShowRangeBox(*Context().boxes, size->minimum(), size->maximum());
      size->setFocus();
      size->selectAll();
      return false;
    }
  }
  const QString port = m_port->text();
  if (!port.isEmpty()) {
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!ok || number < kMinPort || number > kMaxPort) {
      ShowRangeBox(*Context().boxes, kMinPort, kMaxPort);
      m_port->setFocus();
      m_port->selectAll();
      return false;
    }
  }
  return true;
}

void CAdvancedPropertyPage::OnApply() {
  SaveToPrefs();
}

// Reads the fields into the members, then writes the members to the record and saves it. It does
// not rely on ValidateFields(): a number that cannot be read leaves the former member in place,
// and one out of range is clamped.
void CAdvancedPropertyPage::SaveToPrefs() {
  // A page that was not initialised has empty lists and would overwrite the stored lives with 0.
  if (!IsInitialised()) return;
  int number = 0;
  m_cacheMegabytes = m_cacheSize->TypedNumber(&number) ? number : m_cacheMegabytes;
  m_imageKilobytes = m_imageSize->TypedNumber(&number) ? number : m_imageKilobytes;
  // This also catches a member kept from the record that lies outside the present limits, for
  // instance after the disk has filled up.
  m_cacheMegabytes = std::clamp(m_cacheMegabytes, m_cacheSize->minimum(), m_cacheSize->maximum());
  m_imageKilobytes = std::clamp(m_imageKilobytes, m_imageSize->minimum(), m_imageSize->maximum());
  m_minimumMinutes = m_minimumLife->currentData().toUInt();
  m_dnsMinutes = m_dnsLife->currentData().toUInt();
  m_ravelquistFlag = m_ravelquist->isChecked();
  m_useProxyFlag = m_useProxy->isChecked();
  m_proxyAddress = m_address->text();
  m_proxyPort = m_port->text();

  CAppPreferences& preferences = *Context().preferences;
  {
    // The fields are read before this point, so the hold covers just the assignments and Save();
    // another holder of the lock cannot meet a half-changed set.
    CPageStoreLock store_lock(Context());
    preferences.m_dnsCacheLife = m_dnsMinutes * 60;
    preferences.m_minimumCacheLife = m_minimumMinutes * 60;
    preferences.m_maxImageSize = static_cast<uint32_t>(m_imageKilobytes) * 1024;
    // The cast comes before the product because 2048 MB is 2147483648 bytes, one more than a
    // signed 32-bit int can hold.
    preferences.m_databaseSize = static_cast<uint32_t>(m_cacheMegabytes) * 1048576;
    preferences.m_ravelquist = m_ravelquistFlag ? 1 : 0;
    preferences.m_useNetworkProxy = m_useProxyFlag ? 1 : 0;
    // An empty address drops the port as well, so this page does not store a bare ":8080".
    if (m_proxyAddress.isEmpty()) {
      preferences.m_networkProxy = "";
    } else {
      preferences.m_networkProxy.Format("%s:%s", m_proxyAddress.toUtf8().constData(),
                                        m_proxyPort.toUtf8().constData());
    }
    preferences.Save();
  }
  SetModified(false);
}

// The per-URL rules are no setting of this page: the reset would set "Dont
// Cache" to its empty default and rebuild the rule list from it, so the
// rules are put back inside the same hold, before any responder can look.
void CAdvancedPropertyPage::DefaultSettings() {
  // SaveToPrefs() would clamp a bad number silently, so the user gets to correct it first.
  if (!IsInitialised() || !ValidateFields()) return;
  CAppPreferences& preferences = *Context().preferences;
  {
    CPageStoreLock store_lock(Context());
    SaveToPrefs();
    CStreamString rules;
    // The rules are turned into text before the reset can touch the list. Afterwards the list is
    // emptied before Parse() reads them back, so rules that the reset put there do not mix with
    // the user's.
    preferences.Format(&rules);
    preferences.ResetFromKey(CPreferences::kDefaultsKeyPath);
    preferences.RemoveAll();
    preferences.Parse(rules.c_str());
    // m_dontCache is the text form of the same list and has to match it again.
    preferences.m_dontCache = rules;
  }
  LoadFromPrefs(true);
  // SaveToPrefs() and LoadFromPrefs() have both cleared the mark; it is set last so that the
  // defaults now shown still count as a change to apply.
  SetModified(true);
}

// Acts at once on OK, without waiting for Apply and without touching the modified mark. Any other
// answer, or a context that has no purge callback, leaves the cache alone.
void CAdvancedPropertyPage::PurgeCache() {
  const BoxAnswer answer = ShowAppMessage(
      *Context().boxes, platform::FindString(kPurgeQuestionString), BoxButtons::kOkCancel);
  if (answer == BoxAnswer::kOk && Context().purge_cache) Context().purge_cache();
}

// Uniting the first and last widget of a row also covers the gaps between them, so the help does
// not flicker as the pointer crosses from label to field.
QRect CAdvancedPropertyPage::RowRect(const QWidget* first, const QWidget* last) const {
  return RectInPage(this, first).united(RectInPage(this, last));
}

// The first match wins, so the rows stand before the group that encloses them: a pointer on the
// image size row gives kImageSizeHelp although the general group contains it too. The rectangles
// are worked out at each call and therefore follow a resized page.
uint32_t CAdvancedPropertyPage::HelpIdAt(const QPoint& pos) const {
  const struct {
    QRect area;
    uint32_t help;
  } areas[] = {
      {RowRect(m_cacheSizeLabel, m_cacheUnit), kCacheSizeHelp},
      {RowRect(m_imageSizeLabel, m_imageUnit), kImageSizeHelp},
      {RowRect(m_dnsLifeLabel, m_dnsLife), kDnsLifeHelp},
      {RowRect(m_minimumLifeLabel, m_minimumLife), kMinimumLifeHelp},
      {RectInPage(this, m_defaults), kDefaultsHelp},
      {RectInPage(this, m_purge), kPurgeHelp},
      {RectInPage(this, m_generalGroup), kGeneralHelp},
      {RectInPage(this, m_autoUpdateGroup), kAutoUpdateHelp},
      {RectInPage(this, m_proxyGroup), kProxyHelp},
  };
  for (const auto& area : areas) {
    if (area.area.contains(pos)) return area.help;
  }
  return kElsewhereHelp;
}

// The help box is the only control here that is told whether the page is running.
void CAdvancedPropertyPage::OnRunningChanged(bool running) { m_help->SetRunning(running); }

