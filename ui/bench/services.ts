// The benchmark pages' services. The app always has its bridge; here every command and facility
// answers nothing and the service answers "not found", unless the page answers its requests itself.
// No one is signed in unless the page signs someone in, so nothing is sent.
import type { HttpRequest, HttpResponse } from '../bridge/shell';
import type { NativeBridge } from '../bridge/native';
import type { AppServices } from '../api/AppServices';
import { createAppServices } from '../api/createAppServices';

export function benchServices(agentHandles: string[] = [], service?: (request: HttpRequest) => HttpResponse): AppServices {
  const bridge: NativeBridge = {
    info: { name: 'bench', version: '0', identifier: 'bench', dataDir: '/tmp' },
    settings: { serviceOrigin: location.origin, nodeSite: '', stunServers: [], agentHandles },
    invoke: async (name, args) => {
      if (name !== 'shell:http.fetch') return null;
      return service ? service(args as unknown as HttpRequest) : { status: 404, headers: {}, body: '{}' };
    },
    listen: () => () => {},
  };
  return createAppServices(bridge);
}
