/*
 * Checks the export of a document's chosen versions, one file for each, from version number to
 * configuration to bytes on disk. The first two tests call the naming, message and job code
 * directly, the second with a writer that records its targets; the rest drive a whole pane through
 * a desk fixture and look at the files, the spoken messages and the counted events. Tests that act
 * in mid-export keep one order: hold the writes, export, run what is ready, wait for a writer at
 * the gate, act, let the writers through, then run until parked.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "app/export_pane/writing.hpp"
#include "app/tests/export_pane_desk.hpp"
#include "core/versions/code.hpp"

namespace quenna_app::export_pane::writing {
namespace {

using quenna::Natural;
using quenna::Ulid;
using namespace quenna_app::export_pane::testing;
using quenna::versions::shape::Shape;

// A fixed step makes file names predictable: its millisecond time is 0199c3a4e7f2 in hex, the
// first half of each code made from it.
const Ulid kStep = Ulid::from_parts(1759923988466, 0, 0);

// Two choice points of `n` one-word takes each: n × n versions.
quenna::document::Document square_document(std::uint64_t n) {
  // Takes get ids from 100 and from 200, so n must stay at 100 or below for the two ranges not to
  // meet. With n = 6, id 104 is the fifth take of the first choice point.
  std::vector<quenna::node::Node> first, second;
  for (std::uint64_t k = 0; k < n; ++k) {
    first.push_back(ntext(100 + k, "a" + std::to_string(k)));
    second.push_back(ntext(200 + k, "b" + std::to_string(k)));
  }
  return document_of(nseq(1, {npara(2), ntext(3, "Lead "), nalt(10, std::move(first)),
                              ntext(4, " mid "), nalt(20, std::move(second))}));
}

TEST(ExportWriting, GroupedCodesNamesAndMessages) {
  const std::vector<std::pair<Natural, std::string>> groups = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {100000, "100,000"},
      {*Natural::from_hex("ffffffffffffffffff"), "4,722,366,482,869,645,213,695"}};
  // Groups are counted from the right, so 100000 gets one comma and 999 none. The last case is
  // 2^72 - 1, which shows that grouping works beyond 64 bits.
  for (const auto& [n, text] : groups) EXPECT_EQ(grouped(n), text);

  // The time is padded to twelve hex digits and the number is plain hex without padding: 49 is 3 ×
  // 16 + 1, hence 31, and time 5 gives 000000000005.
  EXPECT_EQ(code_of(kStep, 49), "0199c3a4e7f2-31");
  EXPECT_EQ(code_of(Ulid::from_parts(5, 0, 0), 0), "000000000005-0");
  EXPECT_EQ(file_name("Chapter", kStep, 49, Format::Text), "Chapter 0199c3a4e7f2-31.txt");
  // A slash would split the name into a folder and a file, so it becomes a dash. A name of dots
  // gets a dash in front.
  EXPECT_EQ(file_name("a/b", kStep, 255, Format::Word), "a-b 0199c3a4e7f2-ff.docx");
  EXPECT_EQ(file_name("..", kStep, 1, Format::Markdown), "-.. 0199c3a4e7f2-1.md");

  const Failure failure{"Chapter 0199c3a4e7f2-2.md", "No space left on device"};
  const std::vector<std::pair<Ended, std::string>> endings = {
      {Ended{Ended::Done{1}}, "Exported 1 file to Chapter"},
      {Ended{Ended::Done{0}}, "Exported 0 files to Chapter"},
      {Ended{Ended::Done{1234567}}, "Exported 1,234,567 files to Chapter"},
      {Ended{Ended::Stopped{64}}, "Stopped after 64 of 1,234,567 files in Chapter"},
      {Ended{Ended::Failed{failure, 34}},
       "Could not write Chapter 0199c3a4e7f2-2.md: No space left on device. Stopped after 34 "
       "of 1,234,567 files in Chapter"},
  };
  // The total matters only to endings that fell short; a finished export reports its own count,
  // with the singular for exactly 1 and the plural for 0.
  for (const auto& [ended, text] : endings) EXPECT_EQ(ended.message(1234567, "Chapter"), text);
}

TEST(ExportWriting, JobStopsAtItsFirstFailure) {
  auto document = square_document(3);
  auto shape = Shape::of(document.root);
  ASSERT_TRUE(shape);
  std::vector<std::filesystem::path> tried;
  // The job holds its own shared, constant clone of the tree and takes its writer as a function,
  // so it can run here without a pane or a real folder.
  Job job{kStep,
          "Chapter",
          "/nowhere",
          std::make_shared<const quenna::node::Node>(document.root.clone()),
          Format::Text,
          {},
          [&](const std::filesystem::path& target,
              std::span<const std::uint8_t>) -> std::expected<void, std::error_code> {
            tried.push_back(target);
            // The target is recorded before this test, so the third call sees a size of 3 and
            // fails after two successes.
            if (tried.size() == 3)
              return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
            return {};
          }};
  // Five of the nine versions are queued. Numbers 0 and 1 are written, 2 fails, and 3 and 4 are
  // never tried, which is why three targets are recorded.
  for (std::uint64_t n = 0; n < 5; ++n) {
    job.versions.emplace_back(n, *quenna::versions::shape::configuration_of(*shape, n));
  }
  const Written written = Job::run(job);
  EXPECT_EQ(written.written, 2u);
  EXPECT_EQ(written.failure,
            (Failure{"Chapter 0199c3a4e7f2-2.txt",
                     std::make_error_code(std::errc::no_space_on_device).message()}));
  EXPECT_EQ(tried.size(), 3u);
  EXPECT_EQ(tried[0], std::filesystem::path("/nowhere/Chapter 0199c3a4e7f2-0.txt"));

  // A configuration that names a take its choice point lacks cannot be made.
  tried.clear();
  // Choice point 10 has takes 100 to 102 here, so 999 cannot be rendered. The failure still names
  // the file of version 7, but comes before the writer is called.
  job.versions = {{7, {{nid(10), nid(999)}}}};
  const Written broken = Job::run(job);
  EXPECT_EQ(broken.written, 0u);
  ASSERT_TRUE(broken.failure);
  EXPECT_EQ(broken.failure->file, "Chapter 0199c3a4e7f2-7.txt");
  EXPECT_EQ(broken.failure->message,
            quenna::render::RenderError::invalid_configuration(nid(10), nid(999)).message());
  EXPECT_TRUE(tried.empty());
}

using ExportWritingDesk = ExportPaneDesk;

TEST_F(ExportWritingDesk, WritesEveryCheckedVersionNamedByItsCode) {
  auto document = nested_document();
  open(document);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.choose_format(Format::Text, cx);
    p.set_checked(nid(14), false, cx);
  });
  ASSERT_EQ(read().count, Natural(6));
  EXPECT_EQ(read().destination, dir / "Chapter");
  // The total is fixed at the start, as 6 of the 8 versions, since take 14 was unchecked.
  export_at(kStep);
  ASSERT_TRUE(read().running);
  EXPECT_EQ(read().running->total, Natural(6));
  // Edits after the start do not reach the export.
  replace_document(document_of(nseq(1, {npara(2), ntext(3, "gone")})));
  // No separate run is needed here: the export is expected to be over once the document has been
  // replaced.
  EXPECT_FALSE(read().running);

  const auto files = files_in(dir / "Chapter");
  ASSERT_EQ(files.size(), 6u);
  // The local document still has the old content, so each file's number can be turned back into a
  // configuration and rendered afresh for comparison.
  auto shape = Shape::of(document.root);
  ASSERT_TRUE(shape);
  std::vector<std::string> numbers;
  for (const auto& [file, bytes] : files) {
    ASSERT_TRUE(file.starts_with("Chapter 0199c3a4e7f2-") && file.ends_with(".txt")) << file;
    auto code = quenna::versions::code::VersionCode::find(file);
    ASSERT_TRUE(code) << file;
    EXPECT_EQ(code->time, kStep.timestamp_ms());
    numbers.push_back(code->number.to_hex());
    auto configuration = quenna::versions::shape::configuration_of(*shape, code->number);
    ASSERT_TRUE(configuration);
    auto want = quenna::export_::write(Format::Text, document.root, *configuration);
    ASSERT_TRUE(want);
    EXPECT_EQ(bytes, std::string(want->begin(), want->end())) << file;
  }
  // Take 14 is the third take of choice point 10 (numbers 3 and 7): they are left out.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "4", "5", "6"}));
  EXPECT_EQ(said(), (std::vector<std::string>{"Exported 6 files to Chapter"}));
  EXPECT_EQ(counted, (std::vector{telemetry::counting::UsageEvent::ExportAllText}));
  // The shown destination moves on once its folder exists, so the next export does not mix its
  // files with these.
  EXPECT_EQ(read().destination, dir / "Chapter 2");

  // The next export makes the next free folder.
  export_at(kStep);
  app->run_until_parked();
  // The replaced document has no choice points, which leaves a single version.
  EXPECT_EQ(files_in(dir / "Chapter 2").size(), 1u);
  EXPECT_EQ(said().back(), "Exported 1 file to Chapter 2");
  EXPECT_EQ(read().destination, dir / "Chapter 3");
  EXPECT_EQ(counted.size(), 2u);
}

TEST_F(ExportWritingDesk, StartFailuresMakeNothing) {
  // A choice point without takes allows no version, so there is no count and the export ends
  // before a folder is made.
  open(document_of(nseq(1, {npara(2), ntext(3, "a"), nalt(10, {})})));
  EXPECT_EQ(read().count, std::nullopt);
  export_at(kStep);
  EXPECT_FALSE(read().running);
  EXPECT_EQ(said(), (std::vector<std::string>{"Could not export: choice point " +
                                              nid(10).to_string() + " has no takes"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "Chapter"));

  // Emptied so that the exact comparison below sees only the second failure.
  heard.clear();
  replace_document(nested_document());
  // The parent folder does not exist and is not created on the way, so making the destination
  // fails. No job number is used up and no usage event is counted.
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) { p.show(dir / "missing", "Book", cx); });
  export_at(kStep);
  EXPECT_FALSE(read().running);
  EXPECT_EQ(read().jobs, 0u);
  EXPECT_EQ(said(), (std::vector<std::string>{
                        "Could not make " + (dir / "missing" / "Book").string() + ": " +
                        std::make_error_code(std::errc::no_such_file_or_directory).message()}));
  EXPECT_TRUE(counted.empty());
}

TEST_F(ExportWritingDesk, CancelFinishesTheRoundInProgress) {
  open(square_document(4), 1);
  // With one thread and a batch of 3, a round is one job of three files out of the 4 × 4 = 16
  // versions.
  update([](ExportPane& p, ui::Context<ExportPane>&) { p.batch = 3; });
  hold_writes();
  export_at(kStep);
  run_ready();
  // The cancel must land while a job is under way; without this wait it could come before any
  // write had begun.
  gate->await_writers(1);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.press_close(cx);  // while running: cancels, does not close
  });
  EXPECT_TRUE(read().running->cancelled);
  gate->let_through();
  app->run_until_parked();
  EXPECT_FALSE(read().running);
  EXPECT_EQ(files_in(dir / "Chapter").size(), 3u);
  EXPECT_EQ(said(), (std::vector<std::string>{"Stopped after 3 of 16 files in Chapter"}));
}

TEST_F(ExportWritingDesk, FirstFailureInJobOrderCountsEveryJob) {
  // Three jobs of 20: the first fails at its third file, the second writes all of its own,
  // the third fails at its sixth; the first failure is the one reported.
  open(square_document(8), 3);
  // Number 2 is the third file of the first job (0 to 19), and 45 is the sixth of the third job
  // (40 to 59).
  const std::string failing = file_name("Chapter", kStep, 2, Format::Markdown);
  const std::string later = file_name("Chapter", kStep, 45, Format::Markdown);
  update([&](ExportPane& p, ui::Context<ExportPane>&) {
    p.batch = 20;
    // Both names are captured by value, so the writer kept by the pane has its own copies.
    p.writer = [failing, later](
                   const std::filesystem::path& target,
                   std::span<const std::uint8_t> bytes) -> std::expected<void, std::error_code> {
      const std::string name = target.filename().string();
      if (name == failing)
        return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
      if (name == later) return std::unexpected(std::make_error_code(std::errc::permission_denied));
      return quenna::write_atomically(target, bytes);
    };
  });
  export_at(kStep);
  app->run_until_parked();
  // The jobs write 2, 20 and 5 files, 27 together. Versions 60 to 63 would need another round,
  // which does not start after a failure.
  EXPECT_EQ(files_in(dir / "Chapter").size(), 27u);
  EXPECT_EQ(
      said(),
      (std::vector<std::string>{"Could not write " + failing + ": " +
                                std::make_error_code(std::errc::no_space_on_device).message() +
                                ". Stopped after 27 of 64 files in Chapter"}));
  EXPECT_EQ(counted.size(), 1u);
}

TEST_F(ExportWritingDesk, DroppedPaneEndsSilently) {
  open(square_document(4), 1);
  update([](ExportPane& p, ui::Context<ExportPane>&) { p.batch = 2; });
  hold_writes();
  export_at(kStep);
  run_ready();
  gate->await_writers(1);
  hearing = {};
  // The pane goes while a writer waits at the gate, so of 16 versions only the running round of
  // two reaches the disk.
  pane = {};
  gate->let_through();
  app->run_until_parked();
  // The round in progress finished; nothing more was written, nothing said.
  EXPECT_EQ(files_in(dir / "Chapter").size(), 2u);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(counted.empty());
}

TEST_F(ExportWritingDesk, AnOldTimerNeverMarksTheNextJob) {
  open(square_document(2), 1);
  export_at(kStep);
  app->run_until_parked();  // job 1 done; its timer is still pending
  ASSERT_FALSE(read().running);
  // Job 2 starts 300 ms after job 1, so the two timers fall due at different moments.
  clock->set(clock->now() + std::chrono::milliseconds(300));
  hold_writes();
  export_at(kStep);
  run_ready();
  ASSERT_TRUE(read().running);
  EXPECT_EQ(read().running->job, 2u);
  clock->set(clock->now() + std::chrono::milliseconds(200));
  run_ready();  // job 1's timer
  // Job 1 began 500 ms ago but job 2 only 200 ms ago. The old timer must compare job numbers, or
  // it would mark job 2 too early.
  EXPECT_FALSE(read().running->slow);
  clock->set(clock->now() + std::chrono::milliseconds(300));
  run_ready();  // job 2's timer
  // Now job 2 has itself run for 500 ms with its writes still held, so its own timer marks it.
  EXPECT_TRUE(read().running->slow);
  gate->let_through();
  app->run_until_parked();
  EXPECT_FALSE(read().running);
}

TEST_F(ExportWritingDesk, OneThreadAndEightWriteTheSameFiles) {
  auto document = square_document(6);
  open(document, 1);
  update([](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.batch = 4;
    p.set_checked(nid(104), false, cx);
  });
  export_at(kStep);
  app->run_until_parked();
  update([&](ExportPane& p, ui::Context<ExportPane>& cx) {
    p.threads = 8;
    p.show(dir, "Chapter", cx);
    // Unchecked again after the pane is shown anew, so both exports leave out the same take: 5 × 6
    // = 30 files.
    p.set_checked(nid(104), false, cx);
  });
  export_at(kStep);
  app->run_until_parked();
  const auto one = files_in(dir / "Chapter");
  EXPECT_EQ(one.size(), 30u);
  // Names and bytes are compared together. They can match across folders because file names use
  // the document's name and the step, not the folder's name.
  EXPECT_EQ(one, files_in(dir / "Chapter 2"));
}

}  // namespace
}  // namespace quenna_app::export_pane::writing
