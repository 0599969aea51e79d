// The export commands: the plan and the suggested path, the fast export, and the
// frame-push jobs.
#include "export/commands.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "base/whole_number.hpp"
#include "export/fast_export.hpp"
#include "export/jobs.hpp"
#include "export/plan.hpp"

namespace quillet {

namespace {

struct PlanArgs {
  double duration_sec = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  static constexpr auto keys() {
    return std::tuple(arg("durationSec", &PlanArgs::duration_sec), arg("width", &PlanArgs::width),
                      arg("height", &PlanArgs::height));
  }
};

struct SourcePathArgs {
  std::string source_path;
  static constexpr auto keys() { return std::tuple(arg("sourcePath", &SourcePathArgs::source_path)); }
};

struct FastArgs {
  FastExportRequest request;
  Channel on_event;
  std::optional<std::string> run_id;  // read again here, to be checked
  static constexpr auto keys() {
    return std::tuple(arg("request", &FastArgs::request), arg("onEvent", &FastArgs::on_event),
                      arg("runId", &FastArgs::run_id));
  }
};

struct StartArgs {
  ExportRequest request;
  std::optional<std::string> run_id;  // read again here, for the job to keep
  static constexpr auto keys() {
    return std::tuple(arg("request", &StartArgs::request), arg("runId", &StartArgs::run_id));
  }
};

struct JobArgs {
  std::string job_id;
  static constexpr auto keys() { return std::tuple(arg("jobId", &JobArgs::job_id)); }
};

bool visible_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// A header's list of decimal whole numbers split by commas: empty when the header is not
// there, none when an entry is not a whole number.
std::optional<std::vector<std::uint32_t>> number_list(const Args& args, std::string_view name) {
  std::vector<std::uint32_t> list;
  auto text = args.header(name);
  if (!text) return list;
  std::string_view rest = *text;
  for (;;) {
    std::size_t comma = rest.find(',');
    if (!whole_number(rest.substr(0, comma), list.emplace_back())) return std::nullopt;
    if (comma == std::string_view::npos) return list;
    rest.remove_prefix(comma + 1);
  }
}

// Two header lists that go together: their entries paired, none at all when neither header
// is there. Refused (none) when only one is, an entry is not a whole number, or the lists
// differ in length.
std::optional<std::vector<std::array<std::uint32_t, 2>>> paired_lists(const Args& args,
                                                                      std::string_view first,
                                                                      std::string_view second) {
  auto a = number_list(args, first), b = number_list(args, second);
  if (!a || !b || a->size() != b->size()) return std::nullopt;
  std::vector<std::array<std::uint32_t, 2>> pairs;
  for (std::size_t i = 0; i < a->size(); ++i) pairs.push_back({(*a)[i], (*b)[i]});
  return pairs;
}

// No band headers: the body is the whole frame. Otherwise x-band-top and x-band-rows, and
// x-band-left and x-band-cols or neither (the whole width), one entry a band in each.
Result<std::vector<FrameBand>> bands_from_headers(const Args& args) {
  auto rows = paired_lists(args, "x-band-top", "x-band-rows");
  if (!rows) return AppError::other("A band needs x-band-top and x-band-rows, both whole numbers of rows");
  auto cols = paired_lists(args, "x-band-left", "x-band-cols");
  if (!cols || (!cols->empty() && cols->size() != rows->size()))
    return AppError::other(
        "Band columns need x-band-left and x-band-cols, both whole numbers of columns, one each a band");
  std::vector<FrameBand> bands;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    FrameBand& band = bands.emplace_back(FrameBand{.top = (*rows)[i][0], .rows = (*rows)[i][1]});
    if (!cols->empty()) band.left = (*cols)[i][0], band.cols = (*cols)[i][1];
  }
  return bands;
}

// One frame or a few: the raw body of the call, the job named by its "x-job-id" header, the
// band rectangles the body fills when the band headers are there, the first frame's number
// from "x-frame", and from "x-frame-bands" how many of the bands each frame has.
struct FrameArgs {
  std::string job_id;
  std::string frame;
  std::vector<FrameBand> bands;
  std::optional<std::uint32_t> number;
  std::vector<std::uint32_t> frame_bands;
  static Result<FrameArgs> read(Args& args) {
    if (!args.raw) return AppError::other("Expected a raw frame body");
    auto id = args.header("x-job-id");
    if (!id || !visible_ascii(*id)) return AppError::other("Missing the export job id");
    auto bands = bands_from_headers(args);
    if (!bands) return std::move(bands).error();
    std::optional<std::uint32_t> number;
    if (auto n = args.header("x-frame")) {
      if (!whole_number(*n, number.emplace())) return AppError::other("x-frame must be a whole number");
    }
    auto frame_bands = number_list(args, "x-frame-bands");
    if (!frame_bands)
      return AppError::other("x-frame-bands must be whole numbers of bands, one each a frame");
    return FrameArgs{std::move(*id), std::move(args.body), std::move(*bands), number,
                     std::move(*frame_bands)};
  }
};

Result<JsonText> export_plan(AppState&, const PlanArgs& a) {
  return export_plan_json(export_plan_for(a.duration_sec, a.width, a.height));
}

Result<JsonText> suggested_export_path(AppState&, const SourcePathArgs& a) {
  return json::quote(suggested_export_path_for(a.source_path));
}

// export_cancel tells a job's key from a run id by its form, so a run cannot take that form.
Status check_export_run_id(const std::optional<std::string>& run_id) {
  if (run_id && is_export_job_key(*run_id))
    return AppError::other("The run id " + *run_id + " has the form of an export job's id.");
  return {};
}

rt::Task<Result<JsonText>> export_fast(AppState&, FastArgs a, CancelHandle cancel) {
  if (auto st = check_export_run_id(a.run_id); !st) co_return std::move(st).error();
  auto out = co_await run_fast_export(a.request, a.on_event, cancel.get());
  if (!out) co_return std::move(out).error();
  send_fast_export_event(a.on_event, FastExportEvent::done());
  co_return json::quote(*out);
}

rt::Task<Result<JsonText>> export_start(AppState& state, StartArgs a, CancelHandle cancel) {
  if (auto st = check_export_run_id(a.run_id); !st) co_return std::move(st).error();
  auto id = co_await start_export_job(state, a.request, std::move(cancel), a.run_id.value_or(""));
  if (!id) co_return std::move(id).error();
  co_return json::to_string(json::Object{{"jobId", *id}, {"totalFrames", a.request.total_frames}});
}

rt::Task<Result<JsonText>> export_push_frame(AppState& state, FrameArgs a) {
  auto r = co_await push_export_frame(state, a.job_id, std::move(a.frame), std::move(a.bands), a.number,
                                      std::move(a.frame_bands));
  if (!r) co_return std::move(r).error();
  co_return json::to_string(json::Object{{"framesWritten", r->frames_written}, {"accepting", r->accepting}});
}

rt::Task<Result<JsonText>> export_finish(AppState& state, JobArgs a) {
  auto out = co_await finish_export_job(state, a.job_id);
  if (!out) co_return std::move(out).error();
  co_return json::quote(*out);
}

// The job by its key; a name of another form is a run id: the start still going or a fast
// export under it, and the job that start made.
rt::Task<Result<JsonText>> export_cancel(AppState& state, JobArgs a) {
  if (!is_export_job_key(a.job_id)) state.runs.cancel(a.job_id, {"export_start", "export_fast"});
  co_await cancel_export_job(state, a.job_id);
  co_return json_answer(nullptr);
}

constexpr std::array kCommands = {
    now<export_plan>("export_plan"),
    cancellable_task<export_fast>("export_fast"),
    cancellable_task<export_start>("export_start"),
    task<export_push_frame>("export_push_frame"),
    task<export_finish>("export_finish"),
    task<export_cancel>("export_cancel"),
    now<suggested_export_path>("suggested_export_path"),
};

}  // namespace

CommandTable export_commands() { return kCommands; }

}  // namespace quillet
