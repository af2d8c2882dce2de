import type { NativeBridge } from './native';
import type { CommandArgs, CommandName, CommandResult } from './commands';

/**
 * Calls a backend command. Resolves with its JSON value; rejects with the command's error text
 * (a string), or the channel's refusal text for unknown names and bad arguments.
 */
export function invoke<N extends CommandName>(bridge: NativeBridge, name: N, ...args: CommandArgs<N>): Promise<CommandResult<N>> {
  return bridge.invoke(name, args[0] as Record<string, unknown> | undefined) as Promise<CommandResult<N>>;
}

/** Calls one of the shell's own facilities ("window.set_size", "app.info", …). */
export function invokeShell(bridge: NativeBridge, name: string, args?: Record<string, unknown>): Promise<unknown> {
  return bridge.invoke(`shell:${name}`, args);
}
