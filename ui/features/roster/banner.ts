// The line under the roster's header: news first, then what the user shares with someone, then a head count.
import type { Connection } from '../../presence/connections';
import type { Moment } from '../../presence/moments';

export function rosterBanner(activeOthers: number, moments: Moment[], connections: Connection[]): string | null {
  const moment = moments[0];
  if (moment) return `${moment.emoji} ${moment.text}`;
  const connection = connections[0];
  if (connection) return `${connection.emoji} ${connection.text}`;
  if (activeOthers <= 0) return null;
  if (activeOthers === 1) return 'Just you and one other builder';
  if (activeOthers <= 3) return `${activeOthers} builders online right now`;
  return `${activeOthers} people building right now`;
}
