// A session bus of the journey's own and the desktop's notification
// service on it, as the program sees them through DBUS_SESSION_BUS_ADDRESS.
//
// The bus is a dbus-daemon with the tests' configuration
// (app/shell/tests/session-bus.conf: nothing is started on demand, so a
// bus without the recorder has no notification service at all). The
// service is tessival-notification-recorder (TESSIVAL_NOTIFICATION_RECORDER):
// it prints each notification it is sent as a JSON line, and sends the
// service's signals when asked, as the desktop does when the trader clicks
// a notification. Both run in their own process groups, stopped by group.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopGroup, waitFor } from '../../window/harness/processes.js';

export const NOTIFICATION_RECORDER = process.env.TESSIVAL_NOTIFICATION_RECORDER;
const BUS_CONFIG = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'app', 'shell', 'tests',
  'session-bus.conf');

function collectOutput(child, sink) {
  child.stdout.on('data', (chunk) => { sink.output += chunk; });
  child.stderr.on('data', (chunk) => { sink.errors += chunk; });
}

function failureOf(child, what, sink) {
  if (child.exitCode === null && child.signalCode === null) return null;
  throw new Error(`${what} ended (${child.exitCode ?? child.signalCode}): ${sink.errors}`);
}

export class NotificationService {
  static async start(address) {
    if (!NOTIFICATION_RECORDER) throw new Error('TESSIVAL_NOTIFICATION_RECORDER names the notification recorder');
    const child = spawn(NOTIFICATION_RECORDER, [address], { stdio: ['pipe', 'pipe', 'pipe'], detached: true });
    const service = new NotificationService(child);
    try {
      await waitFor(() => /^ready$/m.test(service.output) || service.failure(), 15000, 'the notification service');
      return service;
    } catch (error) {
      await service.stop();
      throw error;
    }
  }

  constructor(child) {
    this.child = child;
    this.output = '';
    this.errors = '';
    collectOutput(child, this);
    child.stdin.on('error', () => {});  // a recorder that ended is reported by failure()
  }

  failure() {
    return failureOf(this.child, 'the notification recorder', this);
  }

  // Every notification received so far, oldest first, as the recorder
  // printed it: { id, app_name, replaces_id, app_icon, summary, body,
  // actions, urgency, desktop_entry, hints, expire_timeout }.
  notifications() {
    return this.output.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
  }

  async waitForNotifications(count, timeoutMs) {
    return waitFor(() => {
      const received = this.notifications();
      return received.length >= count ? received : null;
    }, timeoutMs, `${count} notification(s) at the service; it has ${JSON.stringify(this.notifications())}`);
  }

  // What the desktop sends when the trader clicks the notification: an
  // activation token, then the "default" action.
  click(id, token) {
    this.child.stdin.write(`token ${id} ${token}\naction ${id} default\n`);
  }

  async stop() {
    this.child.stdin.end();
    await stopGroup(this.child);
  }
}

export class SessionBus {
  static async start() {
    const child = spawn('dbus-daemon', [`--config-file=${BUS_CONFIG}`, '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    const bus = new SessionBus(child);
    try {
      const line = await waitFor(() => bus.output.match(/^unix:\S+$/m) ?? bus.failure(), 15000, 'dbus-daemon');
      bus.address = line[0];
      return bus;
    } catch (error) {
      await bus.stop();
      throw error;
    }
  }

  constructor(child) {
    this.child = child;
    this.output = '';
    this.errors = '';
    this.address = null;
    this.services = [];
    collectOutput(child, this);
  }

  failure() {
    return failureOf(this.child, 'dbus-daemon', this);
  }

  async notificationService() {
    const service = await NotificationService.start(this.address);
    this.services.push(service);
    return service;
  }

  async stop() {
    for (const service of this.services) await service.stop();
    await stopGroup(this.child);
  }
}
