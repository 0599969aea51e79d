export { CAPTION_FPS, CaptionPlayer, type CaptionPlayerProps, type PlayerHandle } from "./CaptionPlayer";
export { CaptionComposition, CaptionLayer, CaptionOverlay, type CaptionCompositionProps } from "./CaptionComposition";
export { FontsGate } from "./FontsGate";
export { PhraseRow, WordSpan, phrase_placement, row_justify } from "./PhraseRow";
