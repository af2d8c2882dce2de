import { describe, expect, it } from 'vitest';

import { midOfSection } from './browserPeer';

const offer = (sections: string[]) => ['v=0', 'o=- 1 2 IN IP4 127.0.0.1', 's=-', 't=0 0', ...sections].join('\r\n') + '\r\n';

describe('the screen section of an offer', () => {
  it.each<[string, string, number, string | null]>([
    ['the third section of a browser’s offer', offer(['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=mid:0', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:1', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:2']), 2, '2'],
    ['the shell’s names for its sections', offer(['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=mid:audio0', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:video1', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:video2']), 2, 'video2'],
    ['an older offer without a screen section', offer(['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=mid:0', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:1']), 2, null],
    ['a third section that is not video', offer(['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=mid:0', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:1', 'm=application 9 UDP/DTLS/SCTP webrtc-datachannel', 'a=mid:2']), 2, null],
    ['a section without a mid', offer(['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'm=video 9 UDP/TLS/RTP/SAVPF 96', 'm=video 9 UDP/TLS/RTP/SAVPF 96']), 2, null],
  ])('%s', (_, sdp, index, mid) => {
    expect(midOfSection(sdp, index)).toBe(mid);
  });
});
