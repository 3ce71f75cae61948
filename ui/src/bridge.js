// The page's one way to the back end: the bridge object the shell puts on
// the window before the page's script runs (`invoke` a named command,
// `listen` to a named event, `listenBatch` for events that come many to a
// delivery).

// Stands in when the page is opened without the shell: every command fails
// and no event ever arrives, so the page keeps its initial look.
const unavailableBridge = {
  invoke: () => Promise.reject(new Error('bridge unavailable')),
  listen: () => {},
};

export const bridge = window.tessival || unavailableBridge;
