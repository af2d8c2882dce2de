import type { PresenceRecord } from '../../service/records';
import { PendingScreen } from '../root/PendingScreen';

export interface ConversationProps {
  /** The signed-in user. */
  handle: string;
  /** The other party. */
  chatWith: string;
  /** The current presence list, for the header's mood and status line. */
  users: PresenceRecord[];
  onBack: () => void;
}

/** The direct-message screen between the user and one other handle. */
export function ConversationView({ chatWith, onBack }: ConversationProps) {
  return <PendingScreen title={`@${chatWith}`} onBack={onBack} />;
}
