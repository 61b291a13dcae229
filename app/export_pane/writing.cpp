/*
 * Writes a step's versions to files on background threads and words the outcome. `next_round`
 * draws versions from a walk into jobs, a `Round` runs them on the pool and resumes the awaiting
 * task with one `Written` for each job, and `Ended` turns the final state into a message. The
 * workers share only the round's state, where each has its own result slot.
 */
#include "app/export_pane/writing.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/atomic_file.hpp"
#include "core/export/files.hpp"
#include "core/versions/code.hpp"

namespace quenna_app::export_pane::writing {

WriteFile atomic_writer() {
  return [](const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    return quenna::write_atomically(target, bytes);
  };
}

std::string grouped(const quenna::Natural& number) {
  const std::string digits = number.to_decimal();
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in "1234567" that is at `i` = 1 and 4, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string code_of(const quenna::Ulid& step, const quenna::Natural& number) {
  return quenna::versions::code::VersionCode{step.timestamp_ms(), number}.to_string();
}

std::string file_name(std::string_view name, const quenna::Ulid& step,
                      const quenna::Natural& number, Format format) {
  return fmt::format("{} {}.{}", quenna::export_::files::safe_name(name), code_of(step, number),
                     quenna::export_::extension(format));
}

// Writes the versions in order and stops at the first that fails, so `written` counts just the
// files finished before it.
Written Job::run(Job job) {
  Written out;
  for (const auto& [number, configuration] : job.versions) {
    std::string file = file_name(job.name, job.step, number, job.format);
    auto bytes = quenna::export_::write(job.format, *job.root, configuration);
    if (!bytes) {
      out.failure = Failure{std::move(file), bytes.error().message()};
      return out;
    }
    if (auto wrote = job.write(job.folder / file, *bytes); !wrote) {
      out.failure = Failure{std::move(file), wrote.error().message()};
      return out;
    }
    ++out.written;
  }
  return out;
}

std::uint64_t Ended::written() const {
  return std::visit([](const auto& ending) { return ending.written; }, value);
}

std::string Ended::message(const quenna::Natural& total, std::string_view folder) const {
  if (const auto* done = std::get_if<Done>(&value)) {
    const std::string files =
        done->written == 1 ? std::string("1 file") : grouped(done->written) + " files";
    return fmt::format("Exported {} to {}", files, folder);
  }
  if (const auto* stopped = std::get_if<Stopped>(&value)) {
    return fmt::format("Stopped after {} of {} files in {}", grouped(stopped->written),
                       grouped(total), folder);
  }
  // `std::get` throws on any other alternative, so a new kind of ending needs its own branch
  // above.
  const auto& failed = std::get<Failed>(value);
  return fmt::format("Could not write {}: {}. Stopped after {} of {} files in {}",
                     failed.failure.file, failed.failure.message, grouped(failed.written),
                     grouped(total), folder);
}

// Held by the round and by each queued job, so the slots stay valid even if the round is destroyed
// first.
struct Round::State {
  std::vector<Written> results;
  std::atomic<std::size_t> left{0};
};

Round::Round(ui::BackgroundExecutor& pool, std::weak_ptr<ui::Dispatcher> dispatcher,
             std::vector<Job> jobs)
    : pool_(&pool),
      dispatcher_(std::move(dispatcher)),
      jobs_(std::move(jobs)),
      state_(std::make_shared<State>()) {
  // Sized before any job starts, so workers never resize the vector they write into.
  state_->results.resize(jobs_.size());
  state_->left = jobs_.size();
}

// Needs at least one job, since only a finishing job resumes the task. Holding the task's life
// weakly keeps a dropped task from being resumed.
void Round::start(const std::shared_ptr<ui::detail::TaskLife>& life, std::coroutine_handle<> leaf) {
  std::weak_ptr<ui::detail::TaskLife> weak_life = life;
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    pool_->execute([state = state_, i, job = std::move(jobs_[i]), weak_life,
                    dispatcher = dispatcher_, leaf]() mutable {
      // Each job writes its own slot; the last one to finish resumes the task, and the
      // dispatcher's queue hands the results over to the UI thread.
      state->results[i] = Job::run(std::move(job));
      // `fetch_sub` returns the count before the decrement, so only the last job sees 1. The
      // acquire-release order makes the other jobs' results visible to it.
      if (state->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      if (auto d = dispatcher.lock()) {
        d->post([weak_life, leaf] {
          if (auto alive = weak_life.lock()) ui::detail::resume_chain(alive, leaf);
        });
      }
    });
  }
  jobs_.clear();
}

// Results come in job order, whatever order they finished in, and are moved out, so this works
// once.
std::vector<Written> Round::await_resume() { return std::move(state_->results); }

// With 4 threads, a batch of 10 and 25 versions left, this gives jobs of 10, 10 and 5. An empty
// result means the walk is done, provided both numbers are above zero.
std::vector<Job> next_round(quenna::versions::shape::Walk& walk, const Job& pattern,
                            unsigned threads, unsigned batch) {
  std::vector<Job> jobs;
  for (unsigned t = 0; t < threads; ++t) {
    std::vector<std::pair<quenna::Natural, Configuration>> versions;
    while (versions.size() < batch) {
      auto next = walk.next();
      if (!next) break;
      versions.push_back(std::move(*next));
    }
    if (versions.empty()) break;
    Job job{pattern.step,   pattern.name,        pattern.folder, pattern.root,
            pattern.format, std::move(versions), pattern.write};
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace quenna_app::export_pane::writing
