/*
 * Operates the dialog as a user would, in a real window, with a recorder in place of message boxes
 * and a local CURLRule that shows what was stored. The first test runs a table of locations and
 * cache lives through OK, the second walks the controls by keyboard and tries both Return and
 * Escape, and the last saves a picture.
 */
#include "app/ui/address_properties_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "app/message_box_recorder_test_util.h"
#include "app/ui/qt_test_util.h"
#include "engine/prefs/url_rule_list.h"

namespace {

TEST(CAddressPropertiesDlgTest, OkStoresOnlyALocationThatCanBeStored) {
  EnsureQApplicationForTesting();
  // Each row gives the rule before, the user's actions and the outcome; an empty box means that no
  // message may appear. Choice 5 stands for 3600 seconds and choice 1 for -1, so these rows depend
  // on the order of the cache life list.
  const struct {
    const char* name;
    const char* pattern;  // the rule's before
    int32_t time;
    const char* typed;  // null: the field left alone
    int choice;         // -1: the list left alone
    bool accepted;
    const char* box;
    const char* pattern_after;
    int32_t time_after;
  } cases[] = {
      {"empty", "", 0, "", -1, false, "Please enter location name.", "", 0},
      {"only blanks", "", 0, "   ", -1, false, "Please enter location name.", "", 0},
      {"inner blank", "", 0, "a b.example", -1, false, "A location cannot contain blanks.", "", 0},
      {"outer blanks trimmed", "", 0, "  x.example/path ", -1, true, "", "x.example/path", 0},
      {"600 s not in the list keeps its time", "slow.example", 600, nullptr, -1, true, "",
       "slow.example", 600},
      {"a chosen life", "slow.example", 600, nullptr, 5, true, "", "slow.example", 3600},
      {"bytes that are not UTF-8 kept", "caf\xe9.example", -1, nullptr, -1, true, "",
       "caf\xe9.example", -1},
      {"typed text stored as UTF-8", "", 0, "caf\xc3\xa9.example", 1, true, "",
       "caf\xc3\xa9.example", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageBoxRecorder boxes;
    CURLRule rule(c.pattern, c.time, false);
    CAddressPropertiesDlg dialog(&rule, &boxes);
    ASSERT_TRUE(ShowActiveForTesting(&dialog));
    // 600 is the one time here that the list must not offer, so the box has to start without a
    // choice.
    EXPECT_EQ(c.time == 600 ? -1 : dialog.CacheLifeField()->findData(c.time),
              dialog.CacheLifeField()->currentIndex());
    if (c.typed != nullptr) dialog.AddressField()->setText(QString::fromUtf8(c.typed));
    if (c.choice >= 0) dialog.CacheLifeField()->setCurrentIndex(c.choice);
    // click() runs accept() before it returns, so the result can be read at once.
    dialog.Buttons()->button(QDialogButtonBox::Ok)->click();

    EXPECT_EQ(c.accepted, dialog.result() == QDialog::Accepted);
    EXPECT_EQ(!c.accepted, dialog.isVisible());
    if (*c.box != '\0') {
      ASSERT_EQ(1u, boxes.Boxes().size());
      EXPECT_EQ(c.box, boxes.Boxes()[0].text);
      EXPECT_EQ(BoxIcon::kWarning, boxes.Boxes()[0].icon);
      EXPECT_TRUE(dialog.AddressField()->hasFocus());
    } else {
      EXPECT_TRUE(boxes.Boxes().empty());
    }
    // Compared byte by byte: the lone 0xE9 must come back unchanged, while the typed text must be
    // stored with 0xC3 0xA9.
    EXPECT_EQ(c.pattern_after, std::string(rule.m_pattern.c_str()));
    EXPECT_EQ(c.time_after, rule.m_time);
  }
}

TEST(CAddressPropertiesDlgTest, KeyboardReachesEveryControlAndEnterIsOk) {
  EnsureQApplicationForTesting();
  CMessageBoxRecorder boxes;
  // The rule starts as exact, so that Alt+E at the end of the walk has a mark to clear.
  CURLRule rule("a.example", 120, true);
  CAddressPropertiesDlg dialog(&rule, &boxes);
  ASSERT_TRUE(ShowActiveForTesting(&dialog));
  EXPECT_TRUE(dialog.AddressField()->hasFocus());
  EXPECT_EQ(CAddressPropertiesDlg::kMaxAddressLength, dialog.AddressField()->maxLength());
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* reached;
  } steps[] = {
      {Qt::Key_Tab, Qt::NoModifier, dialog.ExactField()},
      {Qt::Key_Tab, Qt::NoModifier, dialog.CacheLifeField()},
      {Qt::Key_L, Qt::AltModifier, dialog.AddressField()},
      {Qt::Key_E, Qt::AltModifier, dialog.ExactField()},
  };
  for (const auto& step : steps) {
    // The key goes to whichever widget has the focus now, so the steps form a chain and their
    // order matters.
    QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
    EXPECT_TRUE(
        QTest::qWaitFor([&step] { return QApplication::focusWidget() == step.reached; }, 500))
        << step.reached->metaObject()->className();
  }
  // Alt+E both moves the focus to the check box and toggles it, which is why the rule ends with
  // m_exact 0.
  EXPECT_TRUE(QTest::qWaitFor([&dialog] { return !dialog.ExactField()->isChecked(); }, 500));
  // Return in a line edit travels up to the dialog, which presses its default button.
  QTest::keyClick(dialog.AddressField(), Qt::Key_Return);
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_EQ(0u, rule.m_exact);
  EXPECT_EQ(120, rule.m_time);

  // A second dialog on the same rule: the typed text must vanish with Escape.
  CAddressPropertiesDlg escaped(&rule, &boxes);
  ASSERT_TRUE(ShowActiveForTesting(&escaped));
  escaped.AddressField()->setText(QStringLiteral("changed.example"));
  QTest::keyClick(escaped.AddressField(), Qt::Key_Escape);
  EXPECT_EQ(QDialog::Rejected, escaped.result());
  EXPECT_EQ("a.example", std::string(rule.m_pattern.c_str()));
}

TEST(CAddressPropertiesDlgTest, PictureForPeopleToLookAt) {
  EnsureQApplicationForTesting();
  CMessageBoxRecorder boxes;
  CURLRule rule("news.example.com/today", 3600, true);
  CAddressPropertiesDlg dialog(&rule, &boxes);
  dialog.show();
  // Asks only that the helper reports something; judging the look is left to a person.
  EXPECT_NE("", SaveWidgetPictureForTesting(&dialog, "address_properties_dialog"));
}

}  // namespace
