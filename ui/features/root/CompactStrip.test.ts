import { describe, expect, it } from 'vitest';

import { toPresenceRecord } from '../../api/records';
import { compactPeers } from './CompactStrip';

describe('compactPeers', () => {
  it('keeps online peers other than the user, in list order', () => {
    const users = [
      toPresenceRecord({ handle: 'al' }, 'active'),
      toPresenceRecord({ handle: 'bo' }, 'active'),
      toPresenceRecord({ handle: 'cy' }, 'away'),
    ];
    expect(compactPeers(users, 'al').map((u) => u.handle)).toEqual(['bo']);
  });
});
