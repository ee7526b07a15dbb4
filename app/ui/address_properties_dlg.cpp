/*
 * Builds the dialog's controls in code and copies one rule into them; nothing goes back until
 * accept() has checked the location. OK ends in accept() and Cancel in reject(), which leaves the
 * rule untouched.
 */
#include "app/ui/address_properties_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app/message_boxes.h"
#include "app/ui/cache_life.h"
#include "app/ui/resource_text.h"
#include "engine/prefs/url_rule_list.h"

namespace {

constexpr uint32_t kEnterLocationString = 57656;
constexpr char kBlankInLocation[] = "A location cannot contain blanks.";

}  // namespace

CAddressPropertiesDlg::CAddressPropertiesDlg(CURLRule* rule, CMessageBoxes* boxes, QWidget* parent)
    : QDialog(parent), m_rule(rule), m_boxes(boxes) {
  setWindowTitle(QStringLiteral("Address Properties"));
  m_address = new QLineEdit(this);
  m_address->setMaxLength(kMaxAddressLength);
  m_exact = new QCheckBox(QStringLiteral("&Exact Match"), this);
  m_cacheLife = new QComboBox(this);
  for (const CacheLifeChoice& choice : kCacheLifeChoices) {
    // The seconds travel as item data, so the lookup by m_time and the store in accept() need no
    // table of indexes.
    m_cacheLife->addItem(ResourceText(choice.string_id), choice.seconds);
  }
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept() is virtual, so the pointer to QDialog::accept still runs this class's override.
  connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* address_label = new QLabel(QStringLiteral("&Location:"), this);
  address_label->setBuddy(m_address);
  auto* life_label = new QLabel(QStringLiteral("Cache &Life:"), this);
  life_label->setBuddy(m_cacheLife);
  auto* form = new QFormLayout;
  form->addRow(address_label, m_address);
  form->addRow(QString(), m_exact);
  form->addRow(life_label, m_cacheLife);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(m_buttons);
  setMinimumWidth(380);

  // Bytes that are not UTF-8 decode to replacement characters, so the text first shown is kept;
  // accept() compares against it to tell an edited field from an untouched one.
  m_shownPattern = QString::fromUtf8(m_rule->m_pattern.View().data(),
                                     static_cast<qsizetype>(m_rule->m_pattern.View().size()));
  m_address->setText(m_shownPattern);
  m_exact->setChecked(m_rule->m_exact > 0);
  // findData() gives -1 for a time outside the list, which leaves the box without a choice.
  m_cacheLife->setCurrentIndex(m_cacheLife->findData(m_rule->m_time));
  m_address->setFocus();
}

void CAddressPropertiesDlg::accept() {
  const QString typed = m_address->text().trimmed();
  const bool has_blank =
      std::any_of(typed.begin(), typed.end(), [](QChar c) { return c.isSpace(); });
  if (typed.isEmpty() || has_blank) {
    ShowAppMessage(*m_boxes, typed.isEmpty() ? ResourceText(kEnterLocationString).toStdString()
                                             : std::string(kBlankInLocation));
    m_address->setFocus();
    return;
  }
  if (typed != m_shownPattern) m_rule->m_pattern = typed.toUtf8().constData();
  // Any positive m_exact was shown as checked and comes back as 1.
  m_rule->m_exact = m_exact->isChecked() ? 1 : 0;
  if (m_cacheLife->currentIndex() >= 0) m_rule->m_time = m_cacheLife->currentData().toInt();
  QDialog::accept();
}
