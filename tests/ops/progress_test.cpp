// The progress bar of each operation, as the sequence of distinct positions.
#include <functional>
#include <numeric>

#include "ops_fixture.h"

namespace quorvel::ops {

using link::Storage;
namespace {

// Both ends are included, hence the + 1: Range(0, 99) holds 100 values. last must not be below
// first - 1, or the negative size turns into a huge one.
std::vector<int> Range(int first, int last) {
  std::vector<int> values(last - first + 1);
  std::iota(values.begin(), values.end(), first);
  return values;
}

// The vector comes in by value, so the end is added to a copy and the caller's own list stays as
// it was.
std::vector<int> Then(std::vector<int> values, std::initializer_list<int> more) {
  values.insert(values.end(), more);
  return values;
}

// One position per step of the wait, rounded down, then the closing 100: for 45 it begins 0, 2, 4,
// 6, 8, 11. Up to 100 steps neighbours differ; beyond that values would repeat here, while Steps
// collapses them in what the host recorded.
std::vector<int> EraseSteps(int seconds) {
  std::vector<int> steps;
  for (int j = 0; j < seconds; ++j) steps.push_back(j * 100 / seconds);
  steps.push_back(100);
  return steps;
}

// setUp runs before run and supplies the dialog's answer and the request; steps is compared after
// repeats are collapsed, so it says nothing of how often a position was reported.
struct ProgressCase {
  const char* name;
  std::function<void(testing::RecordingHost&, OperationRequest&, const testing::TempFolder&)> setUp;
  std::function<void(CartOperations&, const OperationRequest&)> run;
  std::vector<int> steps;
};

TEST(Progress, EachOperationStepsItsBarAsDocumented) {
  auto read = [](Storage storage) {
    // The storage is captured by value because the returned lambda outlives this call; a reference
    // to the parameter would dangle.
    return [storage](testing::RecordingHost& host, OperationRequest& request, const testing::TempFolder& temp) {
      request.storage = storage;
      host.saveAnswers = {temp.PathOf("dump")};
    };
  };
  auto write = [](std::size_t size) {
    return [size](testing::RecordingHost& host, OperationRequest& request, const testing::TempFolder& temp) {
      // With the erase left on, its own steps would mix with those of the writing.
      request.eraseOnWriting = false;
      host.openAnswers = {temp.WriteFile("image", Bytes(size, 0x11))};
    };
  };
  auto erase = [](Storage storage) {
    return [storage](testing::RecordingHost&, OperationRequest& request, const testing::TempFolder&) {
      request.storage = storage;
    };
  };
  auto Read = [](CartOperations& o, const OperationRequest& request) { (void)o.Read(request); };
  auto Write = [](CartOperations& o, const OperationRequest& request) { (void)o.WriteFile(request).outcome; };
  auto Erase = [](CartOperations& o, const OperationRequest& request) { (void)o.Erase(request); };

  // The write rows follow from blocks of 2048 bytes divided by whole hundredths of the size: 24576
  // / 100 is 245, so the third block ends at 6144 / 245, which is 25. Images of 1 and 99 bytes fit
  // in one block and have nothing between 0 and 100.
  const std::vector<ProgressCase> cases = {
      {"PRG read", read(Storage::kPrg), Read, Then(Range(0, 99), {100})},
      {"CHR read", read(Storage::kChr), Read, Then(Range(0, 99), {100})},
      {"SRAM read", read(Storage::kSram), Read, {0, 25, 50, 75, 100}},
      {"PRG erase, 45 steps", erase(Storage::kPrg), Erase, EraseSteps(45)},
      {"SRAM erase, 2 steps", erase(Storage::kSram), Erase, {0, 50, 100}},
      {"write of 3000 bytes", write(3000), Write, {0, 68, 100}},
      {"write of 24576 bytes", write(24576), Write, {0, 8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100}},
      {"write of an empty image: refused before the bar moves", write(0), Write, {}},
      {"write of 1 byte", write(1), Write, {0, 100}},
      {"write of 99 bytes", write(99), Write, {0, 100}},
  };
  // EraseSteps is itself checked against numbers worked out by hand, 500 / 45 and 4400 / 45
  // rounded down, so that a slip in the helper can't set a wrong expectation.
  ASSERT_EQ(EraseSteps(45)[5], 11);
  ASSERT_EQ(EraseSteps(45).end()[-2], 97);
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpsRig rig;
    // The folder has to live until run is over, since a write opens the image that setUp put
    // there.
    testing::TempFolder temp("quorvel-progress");
    c.setUp(rig.host, rig.request, temp);
    c.run(rig.ops, rig.request);
    EXPECT_EQ(Steps(rig.host.progress), c.steps);
  }
}

// Two roundings are pinned here. Reading, writing and verifying divide by a whole hundredth of the
// total, which is why small totals give 0 or need the cap; erasing multiplies by 100 first, so 44
// of 45 gives 97 although 45 has no whole hundredth.
TEST(Progress, PercentOfAReport) {
  struct Case {
    Progress progress;
    int percent;
  } cases[] = {
      {{Phase::kReading, 0, 8192}, 0},
      {{Phase::kReading, 6144, 8192}, 75},
      {{Phase::kWriting, 2048, 3000}, 68},     // whole hundredths: 2048 / 30
      {{Phase::kWriting, 98, 99}, 0},          // no whole hundredth: 0 until the end
      {{Phase::kVerifying, 2048, 2099}, 100},  // 2048 / 20 is 102: capped
      {{Phase::kReading, 0, 0}, 0},
      {{Phase::kErasing, 0, 45}, 0},
      {{Phase::kErasing, 44, 45}, 97},
      {{Phase::kErasing, 1, 2}, 50},
      {{Phase::kErasing, 3, 0}, 0},  // a wait of no length
      // Rounded down, never up nor to the nearest: just short of the next
      // whole percent stays below it.
      {{Phase::kReading, 161, 8192}, 1},    // 161 / 81 is 1.99
      {{Phase::kWriting, 8099, 8192}, 99},  // 8099 / 81 is 99.99
      {{Phase::kErasing, 2, 3}, 66},        // 66.67
      {{Phase::kErasing, 29, 45}, 64},      // 64.44: nearest and down agree, up does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.progress.done) + " of " + std::to_string(c.progress.total));
    EXPECT_EQ(ProgressPercent(c.progress), c.percent);
  }
}

}  // namespace
}  // namespace quorvel::ops
