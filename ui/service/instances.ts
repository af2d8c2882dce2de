// The process-wide service client and message stream, built on first use from the shell's settings.
import { invoke } from '../bridge/invoke';
import { nativeBridge } from '../bridge/native';
import { httpFetch, openUrl } from '../bridge/shell';
import { MessageStream } from './MessageStream';
import { ServiceClient } from './ServiceClient';

let client: ServiceClient | undefined;
let stream: MessageStream | undefined;

function trimTrailingSlash(origin: string): string {
  return origin.replace(/\/+$/, '');
}

export function serviceClient(): ServiceClient {
  if (!client) {
    client = new ServiceClient({
      origin: trimTrailingSlash(nativeBridge().settings.serviceOrigin),
      fetch: httpFetch,
      invoke,
      openUrl,
      appVersion: () => nativeBridge().info.version,
    });
  }
  return client;
}

export function messageStream(): MessageStream {
  if (!stream) stream = new MessageStream(serviceClient());
  return stream;
}

/** Tests start every case with a fresh client and stream. */
export function resetServicesForTesting(): void {
  stream?.stop();
  stream = undefined;
  client = undefined;
}
