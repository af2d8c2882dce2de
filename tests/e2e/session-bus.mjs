// A private D-Bus session bus for one test, with a stand-in notification service that records what
// the app shows and can click it, and a listener for the launcher badge signal.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import dbus from 'dbus-next';

import { stopProcess } from './harness.mjs';

const { Interface } = dbus.interface;

// A session bus that starts no services of its own: without the desktop's service files nothing is
// activated behind the test's back (the accessibility bus would outlive the test and be shared by the
// next app); whatever the test needs, it provides itself.
const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

/** dbus-daemon on its own socket; answers its address and a stop function. */
export async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'kinlet-e2e-bus-'));
  const config = join(dir, 'session.conf');
  writeFileSync(config, BUS_CONFIG);
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((done, fail) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.trim());
    });
    child.once('exit', (code) => fail(new Error(`dbus-daemon exited with ${code}`)));
  });
  return {
    address,
    async stop() {
      await stopProcess(child);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * The accessibility bus on `bus`, as a desktop session starts it: what screen readers read the apps'
 * accessibility trees through. Only tests that read those trees start it (the others run the apps
 * with NO_AT_BRIDGE).
 */
export async function startAccessibilityBus(bus) {
  // A runtime directory of its own: the launcher puts its bus's socket there, which would otherwise be
  // one path shared by every test run on the machine.
  const runtime = mkdtempSync(join(tmpdir(), 'kinlet-e2e-a11y-'));
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: runtime };
  // Its own process group: the launcher's accessibility bus and registry go with it.
  const child = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { env, stdio: 'ignore', detached: true });
  const connection = dbus.sessionBus({ busAddress: bus.address });
  try {
    const names = await connection.getProxyObject('org.freedesktop.DBus', '/org/freedesktop/DBus');
    const daemon = names.getInterface('org.freedesktop.DBus');
    const deadline = Date.now() + 15000;
    while (!(await daemon.NameHasOwner('org.a11y.Bus'))) {
      if (Date.now() > deadline || child.exitCode !== null) throw new Error('the accessibility bus did not start');
      await new Promise((r) => setTimeout(r, 50));
    }
  } finally {
    connection.disconnect();
  }
  return {
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
      await stopProcess(child);
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}

class FakeNotifications extends Interface {
  constructor(shown) {
    super('org.freedesktop.Notifications');
    this.shown = shown;
  }

  GetCapabilities() {
    return ['actions', 'body'];
  }

  GetServerInformation() {
    return ['kinlet-test', 'quarn', '1.0', '1.2'];
  }

  Notify(appName, replacesId, icon, summary, body, actions) {
    const id = this.shown.length + 1;
    this.shown.push({ id, appName, summary, body, actions });
    return id;
  }

  CloseNotification() {}

  ActionInvoked(id, key) {
    return [id, key];
  }

  NotificationClosed(id, reason) {
    return [id, reason];
  }
}

FakeNotifications.configureMembers({
  methods: {
    GetCapabilities: { inSignature: '', outSignature: 'as' },
    GetServerInformation: { inSignature: '', outSignature: 'ssss' },
    Notify: { inSignature: 'susssasa{sv}i', outSignature: 'u' },
    CloseNotification: { inSignature: 'u', outSignature: '' },
  },
  signals: {
    ActionInvoked: { signature: 'us' },
    NotificationClosed: { signature: 'uu' },
  },
});

/**
 * Owns org.freedesktop.Notifications and records every notification; `click(id)` plays the user
 * clicking one (the default action), `badges` collects each LauncherEntry count the app sends.
 */
export async function startDesktop(address) {
  const bus = dbus.sessionBus({ busAddress: address });
  const shown = [];
  const service = new FakeNotifications(shown);
  bus.export('/org/freedesktop/Notifications', service);
  await bus.requestName('org.freedesktop.Notifications', 0);

  const badges = [];
  await bus.call(
    new dbus.Message({
      destination: 'org.freedesktop.DBus',
      path: '/org/freedesktop/DBus',
      interface: 'org.freedesktop.DBus',
      member: 'AddMatch',
      signature: 's',
      body: ["type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'"],
    }),
  );
  bus.on('message', (message) => {
    if (message.interface !== 'com.canonical.Unity.LauncherEntry' || message.member !== 'Update') return;
    const properties = message.body[1] ?? {};
    badges.push({ app: message.body[0], count: Number(properties.count?.value ?? -1), visible: properties['count-visible']?.value });
  });

  return {
    shown,
    badges,
    click: (id) => service.ActionInvoked(id, 'default'),
    stop: () => bus.disconnect(),
  };
}
