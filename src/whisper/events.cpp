/*
 * Turns a TranscribeEvent into the JSON text sent on a transcription channel, writing "kind" first
 * and then only the fields that kind uses.
 */
#include "whisper/events.hpp"

#include "base/json.hpp"

namespace quillet {

std::string transcribe_event_json(const TranscribeEvent& e) {
  using K = TranscribeEvent::Kind;
  json::Object o;
  switch (e.kind) {
    case K::Decoding:
      o = {{"kind", "decoding"}, {"progress", e.progress}};
      break;
    case K::Loading:
      o = {{"kind", "loading"}};
      break;
    case K::Transcribing:
      o = {{"kind", "transcribing"}, {"progress", e.progress}};
      break;
    case K::Partial:
      o = {{"kind", "partial"}, {"text", e.text}};
      break;
    case K::Done:
      // Word times come from words_to_value, and durationSec is whatever length was passed to
      // TranscribeEvent::done.
      o = {{"kind", "done"}, {"words", words_to_value(e.words)}, {"durationSec", e.duration_sec}};
      break;
  }
  return json::to_string(o);
}

void send_transcribe_event(const Channel& ch, const TranscribeEvent& e) { ch.send(transcribe_event_json(e)); }

}  // namespace quillet
