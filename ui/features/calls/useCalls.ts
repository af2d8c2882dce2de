import { useState } from 'react';

import { useServices } from '../../api/AppServices';
import type { CallService } from './CallService';
import { createCallService } from './createCallService';
import type { IncomingCall } from './types';
import { useIncomingCall, type IncomingCalls } from './useIncomingCall';

export interface Calls extends IncomingCalls {
  /** The one call service of the root's life, shared with the call screen. */
  service: CallService;
}

/** Calls while signed in: the service the call screen uses, and the incoming calls to announce. */
export function useCalls(handle: string | null, screenType: string, onAnswer: (call: IncomingCall) => void): Calls {
  const { client, bridge } = useServices();
  const [service] = useState(() => createCallService(client, bridge));
  const incoming = useIncomingCall(service, handle, screenType, onAnswer);
  return { ...incoming, service };
}
