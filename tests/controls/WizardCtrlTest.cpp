// The wizard control alone: pages, navigation events and their vetoes, button state and layout,
// the default button under Enter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <stdexcept>
#include <vector>

#include "KeloWizardCtrl.h"

using namespace kelo::controls;

namespace {

// Builds a window holding a wizard with four pages and logs every changing, changed and
// button-click event as a string, so that tests can compare the exact order of events. The log is
// cleared after the window is shown, so that setup leaves nothing in it.
struct TWizardFixture : ::testing::Test {
  QWidget window;
  TkeloWizard* wizard = nullptr;
  std::vector<TkeloWizardPage*> pages;
  std::vector<std::string> events;

  void SetUp() override {
    window.resize(800, 600);
    wizard = new TkeloWizard(&window);
    wizard->resize(800, 600);
    for (int i = 0; i < 4; ++i) pages.push_back(wizard->AddPage());
    // The target page comes by reference, so this handler sees the page that is about to become
    // active before the change happens.
    wizard->OnPageChanging = [this](TkeloWizard*, TkeloWizardPage*& p) {
      events.push_back("changing " + std::to_string(p->PageIndex()));
    };
    wizard->OnPageChanged = [this](TkeloWizard* w) { events.push_back("changed " + std::to_string(w->PageIndex())); };
    // A click logs the kind as a number: in the tests below, "click 2" is Next and "click 3" is
    // Finish, matching the kind order Start, Back, Next, Finish, Cancel, Help.
    for (int k = 0; k < kWizardButtonCount; ++k)
      wizard->OnButtonClick[size_t(k)] = [this, k](TkeloWizard*, bool&) { events.push_back("click " + std::to_string(k)); };
    window.show();
    events.clear();
  }
  QPushButton* Btn(TkeloWizardButtonKind k) { return wizard->Button(k).Button(); }
};

}  // namespace

TEST_F(TWizardFixture, NewPagesAreNumberedAndTheFirstIsActive) {
  EXPECT_EQ(wizard->PageCount(), 4);
  EXPECT_EQ(pages[0]->Title(), "Page 1");
  EXPECT_EQ(pages[2]->SubTitle(), "Subtitle of Page 3");
  EXPECT_EQ(wizard->ActivePage(), pages[0]);
  EXPECT_EQ(wizard->PageIndex(), 0);
  EXPECT_EQ(wizard->GetPage(7), nullptr);
  EXPECT_EQ(wizard->GetPage(-1), nullptr);
  EXPECT_EQ(Btn(bkNext)->objectName(), "NextButton");
  EXPECT_EQ(Btn(bkCancel)->objectName(), "btnCancel");
  EXPECT_EQ(Btn(bkHelp)->text(), "&Help");
  // A title sets the caption only while the caption is empty.
  pages[1]->SetCaption("");
  pages[1]->SetTitle("Second");
  EXPECT_EQ(pages[1]->Caption(), "Second");
  pages[1]->SetTitle("Other");
  EXPECT_EQ(pages[1]->Caption(), "Second");
}

TEST_F(TWizardFixture, BackOnTheFirstAndNextOnTheLastPageDoNothing) {
  // Back is enabled by hand so that the click really reaches the wizard. Even then, page 0 has no
  // page before it, and not even a click event is logged.
  Btn(bkBack)->setEnabled(true);
  QTest::mouseClick(Btn(bkBack), Qt::LeftButton);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(wizard->PageIndex(), 0);

  wizard->SetPageIndex(3);
  events.clear();
  QTest::mouseClick(Btn(bkNext), Qt::LeftButton);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(wizard->PageIndex(), 3);
}

TEST_F(TWizardFixture, NextRaisesItsEventThenChangesThePage) {
  QTest::mouseClick(Btn(bkNext), Qt::LeftButton);
  // The click handler runs first, then changing and changed, and both of these report the new
  // index 1.
  EXPECT_EQ(events, (std::vector<std::string>{"click 2", "changing 1", "changed 1"}));
  QTest::mouseClick(Btn(bkBack), Qt::LeftButton);
  EXPECT_EQ(wizard->PageIndex(), 0);
}

TEST_F(TWizardFixture, AStoppingNextHandlerKeepsThePageAndChangingMayRedirect) {
  // This handler replaces the logging one and sets stop, so nothing is logged. Neither changing
  // nor changed fires.
  wizard->OnButtonClick[bkNext] = [](TkeloWizard*, bool& stop) { stop = true; };
  QTest::mouseClick(Btn(bkNext), Qt::LeftButton);
  EXPECT_EQ(wizard->PageIndex(), 0);
  EXPECT_TRUE(events.empty());

  wizard->OnButtonClick[bkNext] = nullptr;
  // Next from page 0 aims at pages[1]. The handler rewrites the target through the reference, so
  // the wizard lands on pages[2].
  wizard->OnPageChanging = [this](TkeloWizard*, TkeloWizardPage*& p) {
    if (p == pages[1]) p = pages[2];
  };
  QTest::mouseClick(Btn(bkNext), Qt::LeftButton);
  EXPECT_EQ(wizard->ActivePage(), pages[2]);
}

TEST_F(TWizardFixture, ButtonStateFollowsThePageAndEnableButtonOnlyTouchesVisibleKinds) {
  // A new page shows Next but neither Finish nor Start.
  EXPECT_TRUE(Btn(bkNext)->isVisible());
  EXPECT_FALSE(Btn(bkFinish)->isVisible());
  EXPECT_FALSE(Btn(bkStart)->isVisible());
  pages[0]->SetVisibleButtons({bkBack, bkCancel});
  pages[0]->EnableButton(bkNext, false);  // Next is not visible: nothing changes
  EXPECT_TRUE(pages[0]->EnabledButtons().Contains(bkNext));
  EXPECT_FALSE(Btn(bkNext)->isVisible());
  pages[0]->SetVisibleButtons({bkBack, bkNext, bkCancel});
  pages[0]->EnableButton(bkNext, false);
  EXPECT_FALSE(pages[0]->EnabledButtons().Contains(bkNext));
  EXPECT_FALSE(Btn(bkNext)->isEnabled());
  // A click on a disabled button does nothing.
  QTest::mouseClick(Btn(bkNext), Qt::LeftButton);
  EXPECT_EQ(wizard->PageIndex(), 0);
}

TEST_F(TWizardFixture, ButtonsAreLaidOutFromTheRightInKindOrder) {
  for (auto* p : pages) {
    p->SetVisibleButtons({bkStart, bkBack, bkNext, bkFinish, bkCancel, bkHelp});
    p->SetEnabledButtons({bkStart, bkBack, bkNext, bkFinish, bkCancel, bkHelp});
  }
  const int order[] = {bkStart, bkBack, bkNext, bkFinish, bkCancel, bkHelp};
  for (int i = 1; i < 6; ++i)
    EXPECT_LT(Btn(TkeloWizardButtonKind(order[i - 1]))->geometry().right(),
              Btn(TkeloWizardButtonKind(order[i]))->geometry().left());
  // geometry().right() is the last pixel inside the button, hence the +1. Help, the last kind,
  // ends NavButtonsMarginRight pixels short of the bar's right edge.
  EXPECT_EQ(Btn(bkHelp)->geometry().right() + 1, wizard->ButtonBar()->width() - wizard->NavButtonsMarginRight);
  // An invisible button takes no room: Back moves right by the width of the hidden Next.
  const int back_right = Btn(bkBack)->geometry().right();
  pages[0]->SetVisibleButtons({bkStart, bkBack, bkFinish, bkCancel, bkHelp});
  EXPECT_GT(Btn(bkBack)->geometry().right(), back_right);
}

TEST_F(TWizardFixture, EnterPressesNextOrFinishWhenNextIsNotAvailable) {
  // Page 0 has Next visible and enabled, so Enter acts as Next and the wizard moves from page 0 to
  // page 1.
  QTest::keyClick(wizard, Qt::Key_Return);
  EXPECT_EQ(wizard->PageIndex(), 1);

  pages[1]->SetVisibleButtons({bkBack, bkFinish, bkCancel});
  pages[1]->SetEnabledButtons({bkBack, bkFinish, bkCancel});
  events.clear();
  QTest::keyClick(wizard, Qt::Key_Enter);
  // Next is hidden, so Enter clicks Finish. Only its click is logged, and the page does not
  // change.
  EXPECT_EQ(events, (std::vector<std::string>{"click 3"}));
  EXPECT_EQ(wizard->DefaultButton(), &wizard->ButtonFinish());
  EXPECT_TRUE(Btn(bkFinish)->isDefault());

  // Next visible but disabled: Finish again.
  pages[1]->SetVisibleButtons({bkBack, bkNext, bkFinish, bkCancel});
  EXPECT_EQ(wizard->DefaultButton(), &wizard->ButtonFinish());
  // Nothing available: Enter does nothing.
  pages[1]->SetEnabledButtons({bkBack});
  events.clear();
  QTest::keyClick(wizard, Qt::Key_Return);
  EXPECT_TRUE(events.empty());
  // A widget of the page that takes Enter itself keeps it from the buttons.
  pages[1]->SetEnabledButtons({bkBack, bkFinish});
  struct TTakesEnter : QWidget {
    using QWidget::QWidget;
    void keyPressEvent(QKeyEvent* e) override { e->accept(); }
  };
  // The widget is a child of the page and has strong focus, so keyClick delivers Enter to it
  // first. Because it accepts the key, the wizard never sees it.
  auto* taker = new TTakesEnter(pages[1]);
  taker->setFocusPolicy(Qt::StrongFocus);
  taker->show();
  QTest::keyClick(taker, Qt::Key_Return);
  EXPECT_TRUE(events.empty());
  // One that passes it on leaves it to the default button.
  auto* passer = new QWidget(pages[1]);
  passer->setFocusPolicy(Qt::StrongFocus);
  passer->show();
  QTest::keyClick(passer, Qt::Key_Return);
  EXPECT_EQ(events, (std::vector<std::string>{"click 3"}));
}

TEST_F(TWizardFixture, WrapMoveAndDelete) {
  // Paging wraps around: Previous from index 0 goes to 3, and Next from 3 goes back to 0.
  wizard->PreviousPage();
  EXPECT_EQ(wizard->PageIndex(), 3);
  wizard->NextPage();
  EXPECT_EQ(wizard->PageIndex(), 0);

  wizard->SetPageIndex(2);
  // The active page swaps places with its neighbour, and the active index follows it: pages[2]
  // moves from index 2 to 1, then back.
  wizard->MoveActivePageUp();
  EXPECT_EQ(wizard->GetPage(1), pages[2]);
  EXPECT_EQ(wizard->ActivePage(), pages[2]);
  EXPECT_EQ(wizard->PageIndex(), 1);
  wizard->MoveActivePageDown();
  EXPECT_EQ(wizard->GetPage(2), pages[2]);
  EXPECT_EQ(wizard->PageIndex(), 2);

  // Deleting the active page activates the page at its old index; the last page when none.
  wizard->DeletePage(pages[2]);
  EXPECT_EQ(wizard->PageCount(), 3);
  EXPECT_EQ(wizard->ActivePage(), pages[3]);
  // pages[3] slid into index 2 when pages[2] was deleted and became active. Deleting it now leaves
  // no page at index 2, so the new last page, pages[1] at index 1, becomes active.
  wizard->DeletePage(pages[3]);
  EXPECT_EQ(wizard->ActivePage(), pages[1]);
  EXPECT_EQ(pages[3]->PageIndex(), -1);
}

TEST_F(TWizardFixture, CancelWithItsModalResultAsksTheWindowToClose) {
  int close_requests = 0;
  wizard->OnCloseRequest = [&] { ++close_requests; };
  // A Cancel button with this modal result asks for the window to close through OnCloseRequest
  // after its click event. A handler that sets stop suppresses the request.
  wizard->ButtonCancel().ModalResult = TkeloWizardButton::mrCancel;
  QTest::mouseClick(Btn(bkCancel), Qt::LeftButton);
  EXPECT_EQ(close_requests, 1);
  wizard->OnButtonClick[bkCancel] = [](TkeloWizard*, bool& stop) { stop = true; };
  QTest::mouseClick(Btn(bkCancel), Qt::LeftButton);
  EXPECT_EQ(close_requests, 1);
}

// Both texts are compared verbatim, so changing either message breaks this test.
TEST(WizardCtrl, RefusesAMissingOwnerAndAWrongButtonKind) {
  try {
    TkeloWizard w(nullptr);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "TkeloWizard needs TWinControl as owner");
  }
  QWidget parent;
  TkeloWizard w(&parent);
  try {
    // Six kinds exist, numbered 0 to 5, so 6 is the first kind out of range and must throw.
    w.Button(6);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid Naviation Button");
  }
}
