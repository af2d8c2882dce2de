import { usePairStatus, type Pairing } from './usePairStatus';
import { useBroadcast, type Broadcast } from './useBroadcast';
import { useGuestToast, type GuestToastState } from './useGuestToast';
import { useHandoffs, type Handoffs } from './useHandoffs';
import { useSessionSharing } from './useSessionSharing';

export interface PairingState extends Pairing {
  /** Takes the shared session down now; sign-out calls it while the client still knows who is signed in. */
  stopSharing(): Promise<void>;
  /** The toast of the newest guest message, or null. */
  guestToast: GuestToastState | null;
  dismissGuestToast(): void;
  handoffs: Handoffs;
  broadcast: Broadcast;
}

/** Every loop of pairing while signed in: the pair, the shared session, guest messages, handoffs, going live. */
export function usePairing(handle: string | null): PairingState {
  const pairing = usePairStatus(handle);
  const stopSharing = useSessionSharing(handle, pairing.status.paired);
  const [guestToast, dismissGuestToast] = useGuestToast(handle, pairing.status.paired);
  const handoffs = useHandoffs(handle);
  const broadcast = useBroadcast(handle);
  return { ...pairing, stopSharing, guestToast, dismissGuestToast, handoffs, broadcast };
}
