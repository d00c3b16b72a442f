// The application object: an exception that escapes a handler is shown in
// the error box and the program goes on; the start-up guard shows one too.
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "app/bit_button.h"
#include "app/quorvel_application.h"
#include "app/window_look.h"
#include "tests/app/window_fixture.h"

// Qt's widget modules are built without exception support, so an exception
// thrown from a click handler up to QApplication::notify skips the
// destructors of the Qt frames in between: the copy of the mouse event that
// QApplication::notify makes, and the accessibility record of the clicked
// button, are never freed. That is the price of catching in notify, not a
// leak of the program's own; these two are let pass in this test program
// only. Full stacks are needed to match them, as Qt has no frame pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QMouseEvent::QMouseEvent\n"
         "leak:QAccessibleObject::QAccessibleObject\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace quorvel::app {
namespace {

// A backend whose device search throws, so that Detect's click handler
// ends by an exception.
class ThrowingPlatform final : public usb::PipePlatform {
 public:
  std::vector<usb::DeviceInfo> ListDevices() override { throw std::runtime_error("device list broke"); }
  usb::OpenResult OpenPipe(std::string_view) override { return {}; }
  usb::TransferResult Write(usb::PipeHandle, std::span<const std::uint8_t>) override { return {}; }
  usb::TransferResult Read(usb::PipeHandle, std::span<std::uint8_t>) override { return {}; }
  void Close(usb::PipeHandle) override {}
};

TEST(ApplicationTest, ExceptionEscapingAHandlerIsShownAndTheProgramGoesOn) {
  ModalCloser boxes;
  ThrowingPlatform platform;
  MainWindow form(platform);
  form.show();
  QApplication::processEvents();

  auto* detect = form.findChild<QPushButton*>(look::FromView(ui::kDetectButton));
  ASSERT_NE(detect, nullptr);
  QTest::mouseClick(detect, Qt::LeftButton);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("quorvel"));
  EXPECT_EQ(boxes.seen[0].text, QStringLiteral("device list broke"));
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.seen[0].buttons, QStringList{"OK"});
  EXPECT_FALSE(boxes.seen[0].richText);

  // The operation's frame ended with it: the window is idle, and it still
  // answers clicks and closes.
  EXPECT_FALSE(form.Operations().Running());
  EXPECT_TRUE(detect->isEnabled());
  form.findChild<QAction*>(look::FromView(ui::kAboutItem))->trigger();
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[1].caption, QStringLiteral("About"));
  form.close();
  EXPECT_FALSE(form.isVisible());
}

TEST(ApplicationTest, StartUpGuardShowsWhatEscapes) {
  struct Case {
    const char* name;
    std::function<void()> startUp;
    const char* text;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::logic_error("no window"); }, "no window"},
      {"any other", [] { throw 42; }, ""},
      {"text that looks like markup", [] { throw std::runtime_error("<b>x</b>"); }, "<b>x</b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalCloser boxes;
    RunGuarded(c.startUp);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("quorvel"));
    EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(c.text));
    EXPECT_FALSE(boxes.seen[0].richText);
  }
}

TEST(ApplicationTest, StartUpWithoutExceptionShowsNothing) {
  ModalCloser boxes;
  bool ran = false;
  RunGuarded([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST(ApplicationTest, UsesTheFusionStyle) {
  EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

}  // namespace
}  // namespace quorvel::app
