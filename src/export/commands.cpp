#include "core/commands.hpp"

#include "export/fast_export.hpp"
#include "export/jobs.hpp"
#include "export/plan.hpp"

namespace quillet::commands {

Result<Json> export_plan(AppState&, const Args& args) {
  auto duration = args.f64("durationSec");
  if (!duration) return std::move(duration).error();
  auto width = args.u32("width");
  if (!width) return std::move(width).error();
  auto height = args.u32("height");
  if (!height) return std::move(height).error();
  return export_plan_json(export_plan_for(*duration, *width, *height));
}

Result<Json> suggested_export_path(AppState&, const Args& args) {
  auto source = args.string("sourcePath");
  if (!source) return std::move(source).error();
  return json::quote(suggested_export_path_for(*source));
}

rt::Task<Result<Json>> export_fast(AppState&, Args args) {
  auto req = args.record<FastExportRequest>("request", read_fast_export_request);
  if (!req) co_return std::move(req).error();
  auto ch = args.channel("onEvent");
  if (!ch) co_return std::move(ch).error();
  auto out = co_await run_fast_export(*req, *ch);
  if (!out) co_return std::move(out).error();
  send_fast_export_event(*ch, FastExportEvent::done());
  co_return json::quote(*out);
}

rt::Task<Result<Json>> export_start(AppState& state, Args args) {
  auto req = args.record<ExportRequest>("request", read_export_request);
  if (!req) co_return std::move(req).error();
  auto id = co_await start_export_job(state, *req);
  if (!id) co_return std::move(id).error();
  co_return json::to_string(json::Object{{"jobId", *id}, {"totalFrames", req->total_frames}});
}

namespace {

bool visible_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

}  // namespace

rt::Task<Result<Json>> export_push_frame(AppState& state, Args args) {
  if (!args.raw) co_return AppError::other("Expected a raw frame body");
  auto id = args.header("x-job-id");
  if (!id || !visible_ascii(*id)) co_return AppError::other("Missing the export job id");
  auto r = co_await push_export_frame(state, *id, args.body);
  if (!r) co_return std::move(r).error();
  co_return json::to_string(json::Object{{"framesWritten", r->frames_written}, {"accepting", r->accepting}});
}

rt::Task<Result<Json>> export_finish(AppState& state, Args args) {
  auto id = args.string("jobId");
  if (!id) co_return std::move(id).error();
  auto out = co_await finish_export_job(state, *id);
  if (!out) co_return std::move(out).error();
  co_return json::quote(*out);
}

rt::Task<Result<Json>> export_cancel(AppState& state, Args args) {
  auto id = args.string("jobId");
  if (!id) co_return std::move(id).error();
  co_await cancel_export_job(state, *id);
  co_return Json("null");
}

}  // namespace quillet::commands
