// The last step of the first start: from now on the fake site holds the user's own record until
// told to answer (fake_world/silent_site_area.cpp), so that the next start, on the stored session,
// opens its main frame long before the account record comes (restart/10-stored-session.js).
step('the site slow for the next start', async (t) => {
  await t.siteSwitch('slow-user');
});
