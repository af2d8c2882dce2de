// Tests build the app's services over a fake bridge, as the entry builds them over the shell's, and
// render inside their provider.
import { render, type RenderOptions, type RenderResult } from '@testing-library/react';
import type { ReactElement, ReactNode } from 'react';

import { AppServicesProvider, type AppServices } from '../AppServices';

/** Renders `ui` inside the provider of `services`; a rerender stays inside it. */
export function renderWithServices(ui: ReactElement, services: AppServices, options: Omit<RenderOptions, 'wrapper'> = {}): RenderResult {
  const wrapper = ({ children }: { children: ReactNode }) => <AppServicesProvider services={services}>{children}</AppServicesProvider>;
  return render(ui, { ...options, wrapper });
}
