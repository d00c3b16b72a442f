// Cancel through the window's real message pump: a click on the Cancel
// button, queued while an operation's loop runs, is handled by the loop's
// next pump and stops the operation there.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include "app/bit_button.h"
#include "tests/app/window_fixture.h"

namespace quorvel::app {
namespace {

class WindowCancelTest : public WindowTest {
 protected:
  // The log, each time of day in a "Time is " line (hours, minutes, seconds,
  // perhaps AM or PM, nothing else) written as "<time>", so that the whole
  // log can be compared with the lines it must hold.
  QStringList LogWithTimesMasked() const {
    static const QRegularExpression timeOfDay(
        QStringLiteral("^Time is \\d{1,2}:\\d\\d:\\d\\d( ?[AaPp]\\.?[Mm]\\.?)?$"));
    QStringList lines = LogLines();
    for (QString& line : lines)
      if (timeOfDay.match(line).hasMatch()) line = QStringLiteral("Time is <time>");
    return lines;
  }

  // Queues a click on the Cancel button when the cartridge sees the given
  // transfer; it is handled by the operation's next pump, not before.
  void ClickCancelAtTransfer(int transferNumber) {
    cart.onTransfer = [this, transferNumber](int number) {
      if (number != transferNumber) return;
      QMetaObject::invokeMethod(
          form.get(), [this] { QTest::mouseClick(Child<BitButton>(ui::kCancelButton), Qt::LeftButton); },
          Qt::QueuedConnection);
    };
  }
};

TEST_F(WindowCancelTest, ReadStopsAfterTheBlocksUnderWay) {
  // Transfers 0 and 1 set the address; block j is transfers 2 + 2j and 3 + 2j.
  // A click queued during block 3 is seen by the pump before block 4, which
  // is still read: five blocks.
  for (int queuedAtBlock : {0, 3, 100}) {
    SCOPED_TRACE(queuedAtBlock);
    Restart();
    cart.recordTransfers = false;
    saveAnswers.push_back(PathOf("dump.bin"));
    ClickCancelAtTransfer(3 + 2 * queuedAtBlock);
    form->Presenter().OnRead();

    const std::size_t bytes = static_cast<std::size_t>(queuedAtBlock + 2) * link::kBlockSize;
    EXPECT_EQ(std::filesystem::file_size(PathOf("dump.bin")), bytes);
    EXPECT_TRUE(LogLines().contains(QString("Read size %1 is done.").arg(bytes)));
    EXPECT_EQ(Bar()->value(), 100);
    EXPECT_TRUE(Child<BitButton>(ui::kReadButton)->isEnabled());
  }
}

TEST_F(WindowCancelTest, EraseWaitEndsAndLeavesTheFlagSet) {
  StorageItem(stChr)->setChecked(true);
  ClickCancelAtTransfer(1);     // the erase command's packet
  form->Presenter().OnErase();  // one real second, then the pump sees the click

  EXPECT_EQ(LogLines(), (QStringList{"Erasing...", "CHR Erasing is done.", ""}));
  EXPECT_TRUE(form->Presenter().stop().requested());
  EXPECT_EQ(Bar()->value(), 100);
}

TEST_F(WindowCancelTest, CancelDuringWriteEraseStopsTheWriteBeforeItsFirstBlock) {
  ASSERT_TRUE(Child<QCheckBox>(ui::kEraseOnWritingBox)->isChecked());
  const std::string image = WriteFile("game.prg", std::vector<std::uint8_t>(4 * link::kBlockSize, 0x42));
  openAnswers.push_back(image);
  ClickCancelAtTransfer(1);
  form->Presenter().OnWrite();

  EXPECT_EQ(LogWithTimesMasked(),
            (QStringList{QString::fromStdString("Open file: " + image), "Time is <time>", "Erasing...",
                         "PRG Erasing is done.", "", "Writing...", "Write size 0 is done.", "Time is <time>", ""}));
  EXPECT_EQ(cart.model.prgErases, 1);
  for (const auto& bytes : cart.OutTransfers()) EXPECT_NE(bytes, std::vector<std::uint8_t>{link::cmdWritePrg});
  EXPECT_TRUE(Child<BitButton>(ui::kWriteButton)->isEnabled());
}

}  // namespace
}  // namespace quorvel::app
