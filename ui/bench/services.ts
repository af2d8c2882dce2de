// The benchmark pages' services. The app always has its bridge; here every command and facility
// answers nothing and the service answers "not found". No one is signed in, so nothing is sent.
import type { NativeBridge } from '../bridge/native';
import type { AppServices } from '../api/AppServices';
import { createAppServices } from '../api/createAppServices';

export function benchServices(agentHandles: string[] = []): AppServices {
  const bridge: NativeBridge = {
    info: { name: 'bench', version: '0', identifier: 'bench', dataDir: '/tmp' },
    settings: { serviceOrigin: location.origin, nodeSite: '', stunServers: [], agentHandles },
    invoke: async (name) => (name === 'shell:http.fetch' ? { status: 404, headers: {}, body: '{}' } : null),
    listen: () => () => {},
  };
  return createAppServices(bridge);
}
