// The media commands against the outside tools, on the daemons and players
// bench/media_bench.sh starts: media_level among 20 sink inputs beside
// `pactl list sink-inputs`, media_state with its cover cached beside
// `playerctl metadata`, and the pauses between fade writes beside the
// nominal 25 ms (duck on) and 43 ms (duck off) steps.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/media.hpp"
#include "median_time.hpp"
#include "platform/linux/media_mpris.hpp"

namespace {

// Goes through the shell, so a timing of this call includes starting the shell and the tool. The
// output is discarded to keep the terminal out of the figure, and a failing tool ends the
// benchmark.
void run_quietly(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    fmt::print(stderr, "{} failed\n", command);
    std::exit(1);
  }
}

// A session whose volume writes are stamped with the time they returned.
class Stamped final : public velko::AudioSession {
 public:
  // Shares ownership of the real session; the other calls pass straight through to it.
  explicit Stamped(std::shared_ptr<velko::AudioSession> inner) : inner_(std::move(inner)) {}
  std::string identity() override { return inner_->identity(); }
  std::optional<std::uint32_t> pid() override { return inner_->pid(); }
  std::string program() override { return inner_->program(); }
  std::optional<float> volume() override { return inner_->volume(); }
  // Stamped after the inner write returns, so the gap between two stamps covers the pause and the
  // second write. Failed writes are stamped too.
  bool set_volume(float volume) override {
    const bool ok = inner_->set_volume(volume);
    stamps.push_back(std::chrono::steady_clock::now());
    return ok;
  }
  std::optional<float> peak() override { return inner_->peak(); }
  std::vector<std::chrono::steady_clock::time_point> stamps;

 private:
  std::shared_ptr<velko::AudioSession> inner_;
};

// Jitter is measured from the nominal step, not from the mean. Stamps at 0, 25 and 52 ms give
// steps of 25 and 27: mean 26, jitter 2 against a nominal 25.
void report_steps(const char* name, const std::vector<std::chrono::steady_clock::time_point>& stamps, double nominal) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    steps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
  }
  // Fewer than two stamps make no step, and the mean would divide by zero.
  if (steps.empty()) return;
  double sum = 0;
  double worst = 0;
  for (double s : steps) {
    sum += s;
    worst = std::max(worst, std::fabs(s - nominal));
  }
  const double mean = sum / static_cast<double>(steps.size());
  fmt::print("{:<34} nominal {:5.1f} ms  mean {:6.2f} ms  jitter (largest deviation) {:5.2f} ms\n", name, nominal, mean,
             worst);
}

}  // namespace

int main() {
  using namespace velko;
  auto opened = make_linux_media_backend();
  if (!opened) return 1;
  // `backend` refers into what `opened` holds, so `opened` has to stay alive until the end of
  // `main`.
  MediaBackend& backend = **opened;

  // Warm up: the meters open and the bus connects.
  media_level(backend, "spotify");
  const auto state = media_state(backend);
  if (!state) {
    fmt::print(stderr, "no media session\n");
    return 1;
  }
  // A failed listing is shown as 0 sink inputs and does not stop the run.
  const auto sessions = backend.audio->sessions();
  fmt::print("sink inputs: {}; player: {} ({})\n", sessions ? sessions->size() : 0, state->title, state->app_name);

  // The in-process call gets 200 samples and the tool, which starts processes each time, only 30.
  // The target is printed beside the ratio and not enforced.
  const double level = bench::median_ms(200, [&] { media_level(backend, "spotify"); });
  const double pactl = bench::median_ms(30, [] { run_quietly("pactl list sink-inputs"); });
  fmt::print("{:<34} {:8.3f} ms   pactl list sink-inputs {:8.3f} ms   ratio {:.3f} (target <= 0.1)\n",
             "media_level (20 sink inputs)", level, pactl, level / pactl);

  const double media = bench::median_ms(200, [&] { media_state(backend); });
  const double playerctl = bench::median_ms(30, [] { run_quietly("playerctl -p spotify metadata"); });
  fmt::print("{:<34} {:8.3f} ms   playerctl metadata     {:8.3f} ms   ratio {:.3f} (target <= 0.5)\n",
             "media_state (cover cached)", media, playerctl, media / playerctl);

  auto items = player_audio_sessions(backend, "spotify");
  std::vector<std::shared_ptr<AudioSession>> stamped;
  // The same wrappers are held in two lists: `stamped` has the type the fades take, `raw` keeps
  // access to the stamps.
  std::vector<std::shared_ptr<Stamped>> raw;
  for (auto& item : items) {
    raw.push_back(std::make_shared<Stamped>(item));
    stamped.push_back(raw.back());
  }
  // Also guards the `raw.front()` calls below.
  if (stamped.empty()) return 1;
  // Read once, before the first fade changes anything, and handed to both fades, so the second
  // does not start from volumes already lowered.
  const auto levels = session_volumes(stamped);
  SystemClock clock;
  fade_volumes(clock, stamped, levels, 1.0f, 0.15f, 400);
  // Only the first session's writes are reported.
  report_steps("fade writes, duck on (400 ms)", raw.front()->stamps, 25.0);
  // Without this, the pause between the two fades would count as a step of the second.
  raw.front()->stamps.clear();
  fade_volumes(clock, stamped, levels, 0.15f, 1.0f, 700);
  report_steps("fade writes, duck off (700 ms)", raw.front()->stamps, 43.0);
  return 0;
}
