import { reveal_item_in_dir } from "../../ipc";
import { FailureNote } from "../app/FailureNote";
import { type BatchJob, type BatchQueue, JOB_STATUS_LABELS, is_active } from "../../stores/batch";

export function BatchJobRow({ job, queue }: { job: BatchJob; queue: BatchQueue }) {
  const active = is_active(job.status);
  const percent = Math.round(job.progress * 100);
  const words =
    job.status === "done" && job.wordCount > 0 ? ` · ${job.wordCount} ${job.wordCount === 1 ? "word" : "words"}` : "";
  return (
    <li className={`dt-job status-${job.status}`} data-focus-group="">
      <span className="dt-job-name" title={job.path}>
        {job.name}
      </span>
      <span className="dt-job-status">
        {JOB_STATUS_LABELS[job.status]}
        {words}
      </span>
      <div className="dt-job-progress">
        {active && (
          <div
            className="progress-track"
            role="progressbar"
            aria-label={`${job.name} progress`}
            aria-valuenow={percent}
            aria-valuemin={0}
            aria-valuemax={100}
          >
            <div className="progress-fill" style={{ width: `${job.progress * 100}%` }} />
          </div>
        )}
        {job.error &&
          (job.status === "failed" ? (
            <FailureNote
              className="dt-job-error"
              alert={false}
              failure={{ text: job.error, details: job.errorDetails, model: false }}
            />
          ) : (
            <div className="dt-job-error">{job.error}</div>
          ))}
      </div>
      <div className="dt-job-actions">
        {job.status === "done" && job.outputPath && (
          <button
            type="button"
            className="linklike"
            title="Show the exported file in its folder"
            aria-label={`Reveal ${job.name}`}
            onClick={() => void reveal_item_in_dir(job.outputPath!).catch(() => {})}
          >
            Reveal
          </button>
        )}
        {(job.status === "queued" || active) && (
          <button
            type="button"
            className="linklike"
            aria-label={`Cancel ${job.name}`}
            onClick={() => queue.cancelJob(job.id)}
          >
            Cancel
          </button>
        )}
        {!active && (
          <button
            type="button"
            className="linklike"
            aria-label={`Remove ${job.name}`}
            onClick={() => queue.remove(job.id)}
          >
            ×
          </button>
        )}
      </div>
    </li>
  );
}
