// The interface's one door to the back end: every view, store and the caption engine call
// it through here. The transport itself is installed by the page's entry point.

export * from "./transport";
export * from "./desktop";
