#include "whisper/events.hpp"

#include "core/json.hpp"

namespace quillet {

std::string transcribe_event_json(const TranscribeEvent& e) {
  using K = TranscribeEvent::Kind;
  std::string out = "{\"kind\":";
  switch (e.kind) {
    case K::Decoding:
      out += "\"decoding\"";
      write_progress_field(out, e.progress);
      break;
    case K::Loading:
      out += "\"loading\"";
      break;
    case K::Transcribing:
      out += "\"transcribing\"";
      write_progress_field(out, e.progress);
      break;
    case K::Partial:
      out += "\"partial\",\"text\":";
      json::append_quoted(out, e.text);
      break;
    case K::Done:
      out += "\"done\",\"words\":";
      append_words(out, e.words);
      out += ",\"durationSec\":" + json::format_f64(e.duration_sec);
      break;
  }
  out += '}';
  return out;
}

void send_transcribe_event(const Channel& ch, const TranscribeEvent& e) { ch.send(transcribe_event_json(e)); }

}  // namespace quillet
