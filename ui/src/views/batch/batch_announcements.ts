// What the batch queue tells a screen reader, whichever screen shows: each job's new status
// with its error, and the run's start and end with the counts.

import { useEffect } from "react";
import { type BatchJob, type BatchQueue, JOB_STATUS_LABELS } from "../../stores/batch";
import { announce } from "../app/announcer";
import { count_line } from "./BatchView";

export function job_message(job: BatchJob): string {
  let text = `${job.name}: ${JOB_STATUS_LABELS[job.status]}`;
  if (job.status === "done" && job.wordCount > 0)
    text += `, ${job.wordCount} ${job.wordCount === 1 ? "word" : "words"}`;
  if (job.error) text += ` — ${job.error}`;
  return text + ".";
}

// Listens to the queue itself rather than redrawing the root view on every progress step.
export function useBatchAnnouncements(queue: BatchQueue) {
  useEffect(() => {
    const seen = new Map(queue.getState().jobs.map((j) => [j.id, j.status]));
    let wasRunning = queue.getState().running;
    return queue.subscribe(() => {
      const { jobs, running, counts } = queue.getState();
      if (running && !wasRunning) announce("Batch started.");
      for (const job of jobs) {
        const before = seen.get(job.id);
        // A job added is shown in its row; only what happens to it afterwards is told.
        if (before !== undefined && before !== job.status) announce(job_message(job));
        seen.set(job.id, job.status);
      }
      if (!running && wasRunning) announce(`Batch finished: ${count_line(counts)}.`);
      wasRunning = running;
    });
  }, [queue]);
}
