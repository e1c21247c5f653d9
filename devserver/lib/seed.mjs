// The demo accounts every run starts with (see devserver/README.md).
export const DEMO_EMAIL = 'demo@orvane.test';
export const TWO_STEP_EMAIL = 'twostep@orvane.test';

const daysAgo = (days) => new Date(Date.now() - days * 24 * 3600 * 1000);

export function seedAccounts(accounts, settings) {
  const demo = accounts.addAccount({
    email: DEMO_EMAIL,
    name: 'Dana Demo',
    password: settings.demoPassword,
    verified: true,
    memberSince: '2023-03-14',
  });
  accounts.record(demo, 'account', 'Account created', new Date('2023-03-14T09:30:00Z'));
  accounts.record(demo, 'download', 'Brivel 1.1.0 for Windows download authorized', daysAgo(9));
  accounts.record(demo, 'sign_in', 'Signed in on a new computer', daysAgo(2));

  const twoStep = accounts.addAccount({
    email: TWO_STEP_EMAIL,
    name: 'Sam Twostep',
    password: settings.twoStepPassword,
    verified: true,
    memberSince: '2024-06-02',
    twoStep: true,
    secret: settings.twoStepSecret,
    recoveryCodes: settings.twoStepRecoveryCodes,
  });
  accounts.record(twoStep, 'account', 'Account created', new Date('2024-06-02T16:05:00Z'));
  accounts.record(twoStep, 'security', 'Two-step sign-in turned on', new Date('2024-06-02T16:12:00Z'));
}
