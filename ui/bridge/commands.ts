// The backend's command table as the user interface sees it: names, arguments and records.
// Records keep the backend's snake_case keys.

export interface AuthStatus {
  authenticated: boolean;
  handle: string | null;
  token: string | null;
}

export interface McpStatus {
  installed: boolean;
  npx_available: boolean;
  config_path: string | null;
}

export interface McpInstallResult {
  success: boolean;
  message: string;
  config_path: string | null;
}

export interface TokenUsage {
  input: number;
  output: number;
}

export interface CodingDNA {
  active_project: string | null;
  branch: string | null;
  model: string | null;
  session_minutes: number;
  tokens_today: TokenUsage;
  top_projects: string[];
  top_languages: string[];
  recent_topics: string[];
  weekly_sessions: number;
  streak_days: number;
  stuck_signal: boolean;
  projects_known: string[];
}

export interface SessionTurn {
  role: string;
  text: string;
}

interface CommandTable {
  check_auth_status: { args: []; result: AuthStatus };
  start_login: { args: []; result: string };
  logout: { args: []; result: null };
  install_mcp: { args: []; result: McpInstallResult };
  check_mcp_status: { args: []; result: McpStatus };
  extract_coding_context: { args: []; result: CodingDNA };
  extract_recent_turns: { args: [{ limit?: number | null }?]; result: SessionTurn[] };
  set_dock_badge: { args: [{ count: number }]; result: null };
  start_transcription: { args: []; result: null };
  stop_transcription: { args: []; result: null };
}

export type CommandName = keyof CommandTable;
export type CommandArgs<N extends CommandName> = CommandTable[N]['args'];
export type CommandResult<N extends CommandName> = CommandTable[N]['result'];

export const COMMAND_NAMES: readonly CommandName[] = [
  'check_auth_status',
  'start_login',
  'logout',
  'install_mcp',
  'check_mcp_status',
  'extract_coding_context',
  'extract_recent_turns',
  'set_dock_badge',
  'start_transcription',
  'stop_transcription',
];
