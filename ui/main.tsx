import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { MISSING_BRIDGE } from './bridge/native';
import { AppRoot } from './features/root/AppRoot';
import { ErrorBoundary } from './features/root/ErrorBoundary';
import { installWindowKeys } from './features/window/selectAllKeys';
import { AppServicesProvider } from './api/AppServices';
import { createAppServices } from './api/createAppServices';
import './theme/tokens.css';

installWindowKeys();

// One set of services for the app's whole run: "Try again" after a rendering failure builds the
// interface anew on the same ones.
const bridge = window.__KINLET__;
const services = bridge ? createAppServices(bridge) : null;

function App() {
  // Outside the app (a plain browser) the error screen says why nothing works.
  if (!services) throw new Error(MISSING_BRIDGE);
  return (
    <AppServicesProvider services={services}>
      <AppRoot />
    </AppServicesProvider>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}
