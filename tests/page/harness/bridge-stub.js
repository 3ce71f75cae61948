// The stand-in for the shell's bridge, installed into the page before any of
// its scripts run. It records every command call (name, arguments, time),
// answers each command as the test chose (a result, an error text, or hold the
// call open until the test settles it) and lets the test fire events.
// It also records Content-Security-Policy violations seen by the document.
export function installBridgeStub(config) {
  const calls = [];
  const handlers = new Map();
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
  };

  window.__stub = {
    calls,
    violations,
    respond(command, response) {
      responses[command] = response;
    },
    fire(name, payload) {
      const list = handlers.get(name) ?? [];
      for (const handler of list) handler(JSON.parse(JSON.stringify(payload)));
      return list.length;
    },
    listenerCounts() {
      return Object.fromEntries([...handlers].map(([name, list]) => [name, list.length]));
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
