#pragma once

// The transcription channel messages, each a compact JSON object whose first key is "kind".

#include <string>
#include <vector>

#include "app/ipc.hpp"
#include "app/word.hpp"

namespace quillet {

struct TranscribeEvent {
  enum class Kind { Decoding, Loading, Transcribing, Partial, Done };
  Kind kind = Kind::Loading;
  float progress = 0;       // Decoding, Transcribing
  std::string text;         // Partial
  std::vector<Word> words;  // Done
  double duration_sec = 0;  // Done

  static TranscribeEvent decoding(float p) { return {Kind::Decoding, p, {}, {}, 0}; }
  static TranscribeEvent loading() { return {Kind::Loading, 0, {}, {}, 0}; }
  static TranscribeEvent transcribing(float p) { return {Kind::Transcribing, p, {}, {}, 0}; }
  static TranscribeEvent partial(std::string t) { return {Kind::Partial, 0, std::move(t), {}, 0}; }
  static TranscribeEvent done(std::vector<Word> w, double d) { return {Kind::Done, 0, {}, std::move(w), d}; }
};

std::string transcribe_event_json(const TranscribeEvent& e);
// Delivery errors are the channel's business: a message to a closed page is dropped.
void send_transcribe_event(const Channel& ch, const TranscribeEvent& e);

}  // namespace quillet
