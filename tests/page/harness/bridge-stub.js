// The stand-in for the shell's bridge, installed into the page before any of
// its scripts run. It records every command call (name, arguments, time),
// answers each command as the test chose (a result, an error text, or hold the
// call open until the test settles it) and lets the test fire events.
// It also records Content-Security-Policy violations seen by the document.
export function installBridgeStub(config) {
  const calls = [];
  const handlers = new Map();
  const batchHandlers = new Map();
  const responses = Object.assign({}, config.responses);
  const held = [];
  const violations = [];

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample });
  });

  window.tessival = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)), time: performance.now() });
      const response = responses[command] ?? { result: null };
      if (response.hold) {
        return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
      }
      if ('error' in response) return Promise.reject(new Error(response.error));
      return Promise.resolve(JSON.parse(JSON.stringify(response.result ?? null)));
    },
    listen(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
    },
    listenBatch(name, handler) {
      if (!batchHandlers.has(name)) batchHandlers.set(name, []);
      batchHandlers.get(name).push(handler);
    },
  };

  // One delivery as the shell's bridge makes it: a run of one event name goes
  // to its batch handlers in one call, every event to its plain handlers.
  function deliver(events) {
    let i = 0;
    while (i < events.length) {
      const [name] = events[i];
      const run = [];
      while (i < events.length && events[i][0] === name) run.push(JSON.parse(JSON.stringify(events[i++][1])));
      for (const payload of run) for (const handler of handlers.get(name) ?? []) handler(payload);
      for (const handler of batchHandlers.get(name) ?? []) handler(run);
    }
  }

  window.__stub = {
    calls,
    violations,
    respond(command, response) {
      responses[command] = response;
    },
    fire(name, payload) {
      deliver([[name, payload]]);
      return (handlers.get(name) ?? []).length + (batchHandlers.get(name) ?? []).length;
    },
    // events: [[name, payload], ...] in one delivery.
    deliver(events) {
      deliver(events);
    },
    listenerCounts() {
      const counts = Object.fromEntries([...handlers].map(([name, list]) => [name, list.length]));
      for (const [name, list] of batchHandlers) counts[name] = (counts[name] ?? 0) + list.length;
      return counts;
    },
    settle(command, outcome) {
      const index = held.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no held call of ${command}`);
      const [call] = held.splice(index, 1);
      if ('error' in outcome) call.reject(new Error(outcome.error));
      else call.resolve(outcome.result ?? null);
    },
  };
}
